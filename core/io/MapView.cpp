/*
 * Owns one mmap region and unmaps it on destruction or move-assignment. Moves leave the source
 * empty, so only one object unmaps a given region.
 */
#include "core/io/MapView.h"

#include <utility>

#include <sys/mman.h>

namespace Vantor {
namespace IO {

MapView::~MapView()
{
    release();
}

MapView::MapView(MapView&& other) noexcept
    : m_address(std::exchange(other.m_address, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

MapView& MapView::operator=(MapView&& other) noexcept
{
    if (this != &other) {
        // The mapping held before is unmapped before the other object's mapping is taken over.
        release();
        m_address = std::exchange(other.m_address, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void MapView::release()
{
    if (m_address != nullptr) ::munmap(m_address, m_size);
    m_address = nullptr;
    m_size = 0;
}

}  // namespace IO
}  // namespace Vantor
