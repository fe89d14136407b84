/*
 * Opens paths only when they name regular files, and reads from them at given offsets. open and
 * openAt add O_NONBLOCK and O_CLOEXEC, then pass the new descriptor through keepRegular.
 * keepRegular checks the opened file with fstat rather than checking the path again.
 */
#include "core/io/RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantor {
namespace IO {

RegularFile::Kind RegularFile::kindOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Kind::Missing;
    return S_ISREG(st.st_mode) ? Kind::Regular : Kind::Other;
}

int RegularFile::open(const std::string& path, int flags, mode_t mode)
{
    return keepRegular(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
}

int RegularFile::openAt(int folderFd, const std::string& name, int flags, mode_t mode)
{
    return keepRegular(::openat(folderFd, name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
}

int RegularFile::keepRegular(int fd)
{
    if (fd == -1) return -1;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISREG(st.st_mode)) return fd;
    // The errno from a failed fstat is saved before close, since close may change errno; a file
    // that opened but is not regular reports EINVAL.
    const int error = known ? EINVAL : errno;
    ::close(fd);
    errno = error;
    return -1;
}

std::size_t RegularFile::readAt(int fd, char* buf, std::size_t length, std::int64_t offset)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buf + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file, and any error other than EINTR also stops the loop, so the
        // caller sees a short count.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace IO
}  // namespace Vantor
