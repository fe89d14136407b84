/*
 * Reads a path's size, modification time in nanoseconds and inode with stat, which follows links,
 * so that two stamps taken at different moments can be compared.
 */
#include "core/io/FileStamp.h"

#include <sys/stat.h>

namespace Vantor {
namespace IO {

std::optional<FileStamp> FileStamp::of(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    constexpr std::int64_t kNsPerSecond = 1000000000;
    FileStamp stamp;
    stamp.size = static_cast<std::int64_t>(st.st_size);
    // For example, tv_sec 2 and tv_nsec 5 give 2000000005.
    stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec;
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    return stamp;
}

}  // namespace IO
}  // namespace Vantor
