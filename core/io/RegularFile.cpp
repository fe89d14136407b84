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
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd == -1) return -1;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISREG(st.st_mode)) return fd;
    const int error = known ? EINVAL : errno;
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace IO
}  // namespace Vantor
