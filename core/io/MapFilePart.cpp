/*
 * Wraps a shared file mapping as a FilePart window: map and mapWithin call mmap and hand the
 * mapping to a new part. The part's data pointer starts inside the mapping at the window's offset,
 * writes go through MappedMemory at a cursor set by seek, and free or the destructor unmaps the
 * whole mapping.
 */
#include "core/io/MapFilePart.h"

#include <algorithm>

#include <sys/mman.h>

#include "core/io/MappedMemory.h"

MapFilePart::MapFilePart(std::int64_t pos, void* mapping, std::size_t mappingLength, std::size_t offset,
                         std::size_t length)
    : m_mapping(mapping), m_mappingLength(mappingLength)
{
    m_posFile = pos;
    m_data = static_cast<char*>(mapping) + offset;
    m_length = length;
}

std::shared_ptr<MapFilePart> MapFilePart::map(int fd, std::int64_t pos, std::size_t length, int prot)
{
    return mapWithin(fd, pos, length, pos, length, prot);
}

std::shared_ptr<MapFilePart> MapFilePart::mapWithin(int fd, std::int64_t mappingPos, std::size_t mappingLength,
                                                    std::int64_t pos, std::size_t length, int prot)
{
    void* view = ::mmap(nullptr, mappingLength, prot, MAP_SHARED, fd, static_cast<off_t>(mappingPos));
    if (view == MAP_FAILED) return nullptr;
    // For example, mappingPos 2097152 and pos 3145728 put the window's data 1048576 bytes into the
    // mapping.
    return std::make_shared<MapFilePart>(pos, view, mappingLength, static_cast<std::size_t>(pos - mappingPos),
                                         length);
}

MapFilePart::~MapFilePart()
{
    MapFilePart::free();
}

bool MapFilePart::seek(std::int64_t off, int)
{
    // The offset counts from the window's start, and origin is ignored.
    m_writeCur = static_cast<std::size_t>(off);
    return true;
}

bool MapFilePart::write(const void* src, std::size_t len)
{
    if (m_data == nullptr) return false;
    // For example, with length 100, cursor 90 and len 20, 10 bytes are copied, the cursor reaches
    // 100 and false is returned.
    const std::size_t room = m_writeCur < m_length ? m_length - m_writeCur : 0;
    const std::size_t n = std::min(len, room);
    // A file cut short underneath the mapping turns into a failed write, not a SIGBUS.
    if (n > 0 && !Vantor::IO::MappedMemory::copy(m_data + m_writeCur, src, n)) return false;
    m_writeCur += n;
    return n == len;
}

void MapFilePart::free()
{
    if (m_mapping != nullptr) ::munmap(m_mapping, m_mappingLength);
    // Clearing both pointers makes a second free, and the destructor after it, do nothing.
    m_mapping = nullptr;
    m_data = nullptr;
}

bool MapFilePart::flush()
{
    return m_mapping != nullptr && ::msync(m_mapping, m_mappingLength, MS_SYNC) == 0;
}
