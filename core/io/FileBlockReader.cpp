/*
 * Wraps one read-only descriptor and a running offset; each read continues where the previous one
 * stopped.
 */
#include "core/io/FileBlockReader.h"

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
    if (m_fd == -1 || m_ended) return 0;
    const std::size_t done = Vantor::IO::RegularFile::readAt(m_fd, buf, length, m_offset);
    m_offset += static_cast<std::int64_t>(done);
    // A short read ends the file for good, so later reads never skip over a gap.
    m_ended = done < length;
    return done;
}
