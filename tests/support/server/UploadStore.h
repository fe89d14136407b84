#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/contract/ByteRanges.h"
#include "server/contract/UploadPaths.h"

namespace testserver {

// One id the store holds: the paths its latest stored block named, and its bytes held
// contiguously from offset 0.
struct HeldUpload {
    std::string id;
    contract::UploadPaths paths;
    std::uint64_t length = 0;
};

// The received files: DIR/<id>, each written block by block at its offset, with the byte ranges
// written so far and the paths of the latest block remembered per id.
class UploadStore {
public:
    explicit UploadStore(std::string root);

    // Writes `bytes` at `offset` of the file of `id`, creating it, and remembers `paths` for
    // `id`; throws std::system_error.
    void write(const std::string& id, std::uint64_t offset, std::string_view bytes, const contract::UploadPaths& paths);
    // The number of bytes held contiguously from offset 0 for `id` (0 for an unknown id).
    std::uint64_t contiguousLength(const std::string& id) const;
    // Every id written to since start or the last clear, in id order.
    std::vector<HeldUpload> held() const;
    // Forgets every id and removes the files this store wrote.
    void clear();

private:
    struct Upload {
        contract::ByteRanges ranges;
        contract::UploadPaths paths;
    };

    std::string pathOf(const std::string& id) const;

    const std::string m_root;
    mutable std::mutex m_mutex;
    std::map<std::string, Upload> m_uploads;
};

}  // namespace testserver
