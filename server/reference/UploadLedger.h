#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <json/json.h>

#include "server/contract/ByteRanges.h"
#include "server/reference/ConfinedFolder.h"

namespace refserver {

// What the server holds of each upload, by upload id: the file it goes to (its "pathSvr"
// below the data folder), the file's full length and the byte ranges written so far. Each
// upload's state is also kept in DATA/.state/<id>.json, written after every block, so that the
// counts survive a restart.
class UploadLedger {
public:
    // One upload in progress or done.
    struct Upload {
        std::string pathSvr;
        std::uint64_t lenLoc = 0;
        contract::ByteRanges ranges;

        bool complete() const { return ranges.contiguousLength() >= lenLoc; }
    };
    // The bytes held of one file.
    struct Held {
        std::string id;
        std::uint64_t length = 0;
    };

    // Reads the state of every upload kept under `data`'s root; unreadable state is skipped.
    explicit UploadLedger(const ConfinedFolder& data);

    // Writes the block `bytes` at `offset` of upload `id`, whose file is `pathSvr` of `lenLoc`
    // bytes. The first block of an id (re)creates its file at its full length; a later block
    // must name the same file and length. An id that takes over a file another id wrote ends
    // the other one's state. Throws std::invalid_argument for a refused name or a block that
    // contradicts its upload, std::system_error when the disk refuses.
    void write(const std::string& id, const std::string& pathSvr, std::uint64_t lenLoc, std::uint64_t offset,
               std::string_view bytes);
    // The bytes held contiguously from 0 for `id` (0 when unknown).
    std::uint64_t lengthOf(const std::string& id) const;
    // The bytes held of the file `pathSvr`: its upload's count, or the whole file when no
    // upload is recorded for it (a file put there by hand); 0 when there is no such file.
    Held heldOf(const std::string& pathSvr) const;
    // The files of uploads that have not received every byte.
    std::set<std::string> incompletePaths() const;

private:
    // Starts the upload `id` or checks the block against it; returns the file's path.
    std::string admit(const std::string& id, const std::string& pathSvr, std::uint64_t lenLoc);
    void forgetOthersOf(const std::string& id, const std::string& pathSvr);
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
