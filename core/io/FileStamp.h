#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Vantor {
namespace IO {

// A file's size and modification time at one moment. Two stamps of the same path that differ
// mean the file was written (or replaced) in between: bytes read before and after are not the
// same file's.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t inode = 0;

    // The stamp of `path` now (following links); none when it cannot be read.
    static std::optional<FileStamp> of(const std::string& path);

    bool operator==(const FileStamp& other) const
    {
        return size == other.size && modifiedNs == other.modifiedNs && inode == other.inode;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

}  // namespace IO
}  // namespace Vantor
