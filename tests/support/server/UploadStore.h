#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace testserver {

// The received files: DIR/<id>, each written block by block at its offset, with the byte ranges
// written so far remembered per id.
class UploadStore {
public:
    explicit UploadStore(std::string root);

    // True when `id` can name a file directly inside the root.
    static bool validId(const std::string& id);
    // Writes `bytes` at `offset` of the file of `id`, creating it; throws std::system_error.
    void write(const std::string& id, std::uint64_t offset, std::string_view bytes);
    // The number of bytes held contiguously from offset 0 for `id` (0 for an unknown id).
    std::uint64_t contiguousLength(const std::string& id) const;
    // Forgets every id and removes the files this store wrote.
    void clear();

private:
    using Ranges = std::map<std::uint64_t, std::uint64_t>;  // start -> end, merged

    std::string pathOf(const std::string& id) const;
    static void addRange(Ranges& ranges, std::uint64_t start, std::uint64_t end);

    const std::string m_root;
    mutable std::mutex m_mutex;
    std::map<std::string, Ranges> m_ranges;
};

}  // namespace testserver
