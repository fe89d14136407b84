#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A fixed-capacity array that several threads append to; every access takes its mutex.
template <typename T>
class SafeArray {
public:
    // Replaces the storage by room for `n` elements and empties the array.
    void make(int n)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_capacity = n > 0 ? static_cast<std::size_t>(n) : 0;
        m_data = std::make_unique<T[]>(m_capacity);
        m_count = 0;
    }

    // Stores `v` after the last appended element. `make` sized the array for every append: one
    // more is the caller's fault and throws std::length_error, storing nothing.
    void append(T v)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        if (m_count == m_capacity)
            throw std::length_error("SafeArray: append beyond the " + std::to_string(m_capacity) +
                                    " elements it was made for");
        m_data[m_count] = std::move(v);
        ++m_count;
    }

    // The elements appended so far.
    std::vector<T> snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return std::vector<T>(m_data.get(), m_data.get() + m_count);
    }

    // Removes the first `n` elements (those a snapshot has dealt with); later appends stay.
    void dropFirst(std::size_t n)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        if (n > m_count) n = m_count;
        for (std::size_t i = n; i < m_count; ++i) m_data[i - n] = std::move(m_data[i]);
        m_count -= n;
    }

private:
    mutable std::mutex m_mt;
    std::unique_ptr<T[]> m_data;
    std::size_t m_capacity = 0;
    // Number of elements appended and not dropped.
    std::size_t m_count = 0;
};
