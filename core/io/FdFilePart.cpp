/*
 * Writes a bounded window of a descriptor owned elsewhere at absolute offsets with pwrite, so it
 * shares no file position with other users of the descriptor.
 */
#include "core/io/FdFilePart.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

FdFilePart::FdFilePart(int fd, std::int64_t pos, std::size_t length) : m_fd(fd)
{
    m_posFile = pos;
    m_length = length;
}

bool FdFilePart::seek(std::int64_t off, int)
{
    m_writeCur = static_cast<std::size_t>(off);
    return true;
}

bool FdFilePart::write(const void* src, std::size_t len)
{
    if (m_fd == -1) return false;
    // Bytes past the window are dropped: with length 100, cursor 90 and len 20, ten bytes are
    // written and false is returned.
    const std::size_t room = m_writeCur < m_length ? m_length - m_writeCur : 0;
    const char* bytes = static_cast<const char*>(src);
    for (std::size_t left = std::min(len, room); left > 0;) {
        const ssize_t n = ::pwrite(m_fd, bytes, left, static_cast<off_t>(m_posFile + m_writeCur));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        bytes += n;
        left -= static_cast<std::size_t>(n);
        m_writeCur += static_cast<std::size_t>(n);
    }
    return len <= room;
}

void FdFilePart::free()
{
    m_fd = -1;
}
