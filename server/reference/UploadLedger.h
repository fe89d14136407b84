#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <json/json.h>

#include "server/contract/BlockPost.h"
#include "server/contract/ByteRanges.h"
#include "server/reference/ConfinedFolder.h"

namespace refserver {

// What the server holds of each upload, by upload id: the file it goes to (its "pathSvr"
// below the data folder), the file's full length, the byte ranges written so far and, once the
// file is whole, its MD5. Each upload's state is also kept in DATA/.state/<id>.json, written
// after every block, so that the counts and digests survive a restart.
class UploadLedger {
public:
    // One upload in progress or done.
    struct Upload {
        std::string pathSvr;
        std::uint64_t lenLoc = 0;
        contract::ByteRanges ranges;
        // The whole file's MD5 (lower-case hex) once a block made it whole; empty before.
        std::string md5;

        bool complete() const { return ranges.contiguousLength() >= lenLoc; }
    };
    // What became of a block.
    enum class Outcome {
        stored,
        // The block made its file whole and the file's MD5 differs from the one the block
        // declared: the file and the upload's state are gone.
        fileDiffers,
    };
    // The bytes held of one file.
    struct Held {
        std::string id;
        std::uint64_t length = 0;
    };

    // Reads the state of every upload kept under `data`'s root; unreadable state is skipped.
    explicit UploadLedger(const ConfinedFolder& data);

    // Writes the plain `bytes` of `block` (upload "id", "blockOffset", "lenLoc", "md5") into
    // the file `pathSvr`. The first block of an id (re)creates its file at its full length; a
    // later block must name the same file and length. An id that takes over a file another id
    // wrote ends the other one's state. A block after which the file holds every byte counts
    // only once the whole file is hashed: when the block declares an MD5 ("md5", 32 hex digits)
    // that differs, the upload fails (fileDiffers); else the digest is kept with the upload.
    // Throws std::invalid_argument for a refused name or a block that contradicts its upload,
    // std::system_error when the disk refuses.
    Outcome write(const contract::BlockPost::Block& block, const std::string& pathSvr, std::string_view bytes);
    // The bytes held contiguously from 0 for `id` (0 when unknown).
    std::uint64_t lengthOf(const std::string& id) const;
    // The bytes held of the file `pathSvr`: its upload's count, or the whole file when no
    // upload is recorded for it (a file put there by hand); 0 when there is no such file.
    Held heldOf(const std::string& pathSvr) const;
    // Every upload by its file ("pathSvr").
    std::map<std::string, Upload> uploadsByPath() const;

private:
    // Starts the upload `id` or checks the block against it; returns the file's path.
    std::string admit(const std::string& id, const std::string& pathSvr, std::uint64_t lenLoc);
    void forgetOthersOf(const std::string& id, const std::string& pathSvr);
    // Ends the upload's state; returns the next upload.
    std::map<std::string, Upload>::iterator forget(std::map<std::string, Upload>::iterator upload);
    // Adds the block's bytes [offset, end) to its upload unless the upload would then hold
    // every byte; returns true in that case, where the whole file is checked before they count.
    bool addUnlessWhole(const contract::BlockPost::Block& block, std::uint64_t end);
    // Hashes the whole file `path`, which the block's bytes [offset, end) made whole, and adds
    // them and the digest to the upload, or ends the upload and its file when the block
    // declares another MD5.
    Outcome checkWhole(const contract::BlockPost::Block& block, const std::string& path, std::uint64_t end);
    void save(const std::string& id, const Upload& upload) const;
    void load();
    std::string stateFile(const std::string& id) const;
    static Json::Value toJson(const Upload& upload);
    static std::optional<Upload> fromJson(const Json::Value& value);

    const ConfinedFolder& m_data;
    const std::string m_stateDir;
    mutable std::mutex m_mutex;
    std::map<std::string, Upload> m_uploads;
};

}  // namespace refserver
