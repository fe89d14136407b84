#pragma once

#include <cstddef>

namespace Vantor {
namespace IO {

// A read-only mapping of one window of a file, unmapped when the object goes (move-only). Its
// bytes are read through MappedMemory, so that a file that shrank underneath fails the copy
// instead of raising SIGBUS.
class MapView {
public:
    MapView() = default;
    // Takes over `size` bytes mapped at `address` by mmap.
    MapView(void* address, std::size_t size) : m_address(address), m_size(size) {}
    ~MapView();
    MapView(MapView&& other) noexcept;
    MapView& operator=(MapView&& other) noexcept;
    MapView(const MapView&) = delete;
    MapView& operator=(const MapView&) = delete;

    const char* data() const { return static_cast<const char*>(m_address); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_address == nullptr; }

private:
    void release();

    void* m_address = nullptr;
    std::size_t m_size = 0;
};

}  // namespace IO
}  // namespace Vantor
