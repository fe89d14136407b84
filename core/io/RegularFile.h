#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace Vantor {
namespace IO {

// Paths from outside may name a directory, a FIFO, a device or a socket. Only regular files are
// read or written: opening a FIFO blocks the opening thread until a peer appears, and a device
// may never end.
class RegularFile {
public:
    enum class Kind { Missing, Regular, Other };

    // What `path` names now, following links.
    static Kind kindOf(const std::string& path);
    // open(2) of `path` with O_NONBLOCK and O_CLOEXEC added, so that a path swapped for a FIFO
    // since it was checked cannot block; the descriptor is kept only when it is a regular file
    // (O_NONBLOCK changes nothing for those). -1 with errno set otherwise (EINVAL for a file
    // that is not regular).
    static int open(const std::string& path, int flags, mode_t mode = 0);
    // The same for `name` in the folder open as `folderFd` (openat(2)).
    static int openAt(int folderFd, const std::string& name, int flags, mode_t mode = 0);
    // pread(2) of `fd` from `offset` until `length` bytes are in `buf`, the file ends or a read
    // fails (interrupted reads are repeated); the bytes read.
    static std::size_t readAt(int fd, char* buf, std::size_t length, std::int64_t offset);

private:
    // `fd` when it is a regular file; otherwise closed, and -1 with errno set.
    static int keepRegular(int fd);
};

}  // namespace IO
}  // namespace Vantor
