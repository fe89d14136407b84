#include "core/io/MapFilePart.h"

#include <algorithm>

#include <sys/mman.h>

#include "core/io/MappedMemory.h"

MapFilePart::MapFilePart(std::int64_t pos, void* mapping, std::size_t length)
{
    m_posFile = pos;
    m_data = static_cast<char*>(mapping);
    m_length = length;
}

std::shared_ptr<MapFilePart> MapFilePart::map(int fd, std::int64_t pos, std::size_t length, int prot)
{
    void* view = ::mmap(nullptr, length, prot, MAP_SHARED, fd, static_cast<off_t>(pos));
    if (view == MAP_FAILED) return nullptr;
    return std::make_shared<MapFilePart>(pos, view, length);
}

MapFilePart::~MapFilePart()
{
    MapFilePart::free();
}

void MapFilePart::setPos(std::int64_t pos)
{
    m_posFile = pos;
}

bool MapFilePart::seek(std::int64_t off, int)
{
    m_writeCur = static_cast<std::size_t>(off);
    return true;
}

bool MapFilePart::write(const void* src, std::size_t len)
{
    if (m_data == nullptr) return false;
    const std::size_t room = m_writeCur < m_length ? m_length - m_writeCur : 0;
    const std::size_t n = std::min(len, room);
    // A file cut short underneath the mapping turns into a failed write, not a SIGBUS.
    if (n > 0 && !Vantor::IO::MappedMemory::copy(m_data + m_writeCur, src, n)) return false;
    m_writeCur += n;
    return n == len;
}

void MapFilePart::free()
{
    if (m_data != nullptr) ::munmap(m_data, m_length);
    m_data = nullptr;
    FilePart::free();
}

bool MapFilePart::flush()
{
    return m_data != nullptr && ::msync(m_data, m_length, MS_SYNC) == 0;
}
