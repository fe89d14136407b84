#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testserver {

// Where an upload belongs: the url-decoded "pathRel" and "pathSvr" form fields of its blocks.
struct UploadPaths {
    std::string pathRel;
    std::string pathSvr;
};

// One id the store holds: the paths its latest stored block named, and its bytes held
// contiguously from offset 0.
struct HeldUpload {
    std::string id;
    UploadPaths paths;
    std::uint64_t length = 0;
};

// The received files: DIR/<id>, each written block by block at its offset, with the byte ranges
// written so far and the paths of the latest block remembered per id.
class UploadStore {
public:
    explicit UploadStore(std::string root);

    // True when `id` can name a file directly inside the root.
    static bool validId(const std::string& id);
    // Writes `bytes` at `offset` of the file of `id`, creating it, and remembers `paths` for
    // `id`; throws std::system_error.
    void write(const std::string& id, std::uint64_t offset, std::string_view bytes, const UploadPaths& paths);
    // The number of bytes held contiguously from offset 0 for `id` (0 for an unknown id).
    std::uint64_t contiguousLength(const std::string& id) const;
    // Every id written to since start or the last clear, in id order.
    std::vector<HeldUpload> held() const;
    // Forgets every id and removes the files this store wrote.
    void clear();

private:
    using Ranges = std::map<std::uint64_t, std::uint64_t>;  // start -> end, merged
    struct Upload {
        Ranges ranges;
        UploadPaths paths;
    };

    std::string pathOf(const std::string& id) const;
    static std::uint64_t contiguousLength(const Ranges& ranges);
    static void addRange(Ranges& ranges, std::uint64_t start, std::uint64_t end);

    const std::string m_root;
    mutable std::mutex m_mutex;
    std::map<std::string, Upload> m_uploads;
};

}  // namespace testserver
