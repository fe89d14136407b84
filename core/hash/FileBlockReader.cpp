/*
 * Reads a file front to back with pread, keeping its own offset so that each call continues where
 * the last one stopped.
 */
#include "core/hash/FileBlockReader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/io/RegularFile.h"

FileBlockReader::FileBlockReader(const std::string& path)
    : m_fd(Vantor::IO::RegularFile::open(path, O_RDONLY))
{
}

FileBlockReader::~FileBlockReader()
{
    if (m_fd != -1) ::close(m_fd);
}

std::size_t FileBlockReader::read(char* buf, std::size_t length)
{
    std::size_t done = 0;
    while (m_fd != -1 && !m_ended && done < length) {
        const ssize_t n = ::pread(m_fd, buf + done, length - done, static_cast<off_t>(m_offset));
        // A read interrupted by a signal is retried. End of file or any error ends reading for
        // good, and every later call returns 0.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_ended = true;
            break;
        }
        done += static_cast<std::size_t>(n);
        m_offset += n;
    }
    return done;
}
