#pragma once

#include <cstddef>

#include <boost/shared_array.hpp>

// A byte view over a shared array: the array and the number of valid bytes.
template <typename T>
class BufferView {
public:
    BufferView() = default;
    BufferView(boost::shared_array<T> data, std::size_t length)
        : m_data(std::move(data)), m_length(length) {}

    T* data() const { return m_data.get(); }
    std::size_t length() const { return m_length; }

private:
    boost::shared_array<T> m_data;
    std::size_t m_length = 0;
};
