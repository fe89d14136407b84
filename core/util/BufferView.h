#pragma once

#include <cstddef>

#include <boost/shared_array.hpp>

// A byte view over a shared array: the array, the number of valid bytes and a read position.
template <typename T>
class BufferView {
public:
    BufferView() = default;
    BufferView(boost::shared_array<T> data, std::size_t length)
        : m_data(std::move(data)), m_length(length) {}

    T* data() const { return m_data.get(); }
    const boost::shared_array<T>& array() const { return m_data; }
    std::size_t length() const { return m_length; }
    std::size_t position() const { return m_position; }
    void setPosition(std::size_t pos) { m_position = pos; }

private:
    boost::shared_array<T> m_data;
    std::size_t m_length = 0;
    std::size_t m_position = 0;
};
