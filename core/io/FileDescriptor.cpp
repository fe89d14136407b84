#include "core/io/FileDescriptor.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace Vantor {
namespace IO {

FileDescriptor::~FileDescriptor()
{
    // Closing must not change the errno that the owner's last failure left for its caller.
    const int error = errno;
    if (m_fd != -1) ::close(m_fd);
    errno = error;
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    FileDescriptor taken(other.release());
    std::swap(m_fd, taken.m_fd);
    return *this;
}

int FileDescriptor::release()
{
    return std::exchange(m_fd, -1);
}

}  // namespace IO
}  // namespace Vantor
