/*
 * Opens a file read-only, records its size from the descriptor, and hands out read-only mapped
 * windows clipped to that size, each owning its mapping.
 */
#include "core/io/MapFileReader.h"

#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/io/MapFilePart.h"
#include "core/io/RegularFile.h"

MapFileReader::~MapFileReader()
{
    close();
}

bool MapFileReader::open(const std::string& path)
{
    close();
    // The size is zeroed first, so a failed open leaves no stale length.
    m_length = 0;
    m_fd = Vantor::IO::RegularFile::open(path, O_RDONLY);
    if (m_fd == -1) return false;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        close();
        return false;
    }
    m_length = st.st_size;
    return true;
}

std::int64_t MapFileReader::checkSize(std::int64_t pos, std::int64_t len) const
{
    // For example, length 1000, pos 900 and len 500 give 100.
    return len > m_length - pos ? m_length - pos : len;
}

std::shared_ptr<FilePart> MapFileReader::getPart(std::int64_t pos, std::int64_t len)
{
    if (m_fd == -1 || pos < 0 || pos >= m_length) return nullptr;
    const std::int64_t length = checkSize(pos, len);
    if (length <= 0) return nullptr;
    std::shared_ptr<MapFilePart> part = MapFilePart::map(m_fd, pos, static_cast<std::size_t>(length), PROT_READ);
    // A mapping failure is printed to standard output and thrown rather than returned as an empty
    // pointer.
    if (!part) {
        std::cout << "映射内存错误\n" << std::flush;
        throw std::logic_error("映射文件视力错误");
    }
    return part;
}

void MapFileReader::close()
{
    if (m_fd != -1) ::close(m_fd);
    m_fd = -1;
}
