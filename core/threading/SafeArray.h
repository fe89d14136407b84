#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// A fixed-size array that several threads append to. Readers that walk `m_data` up to
// `m_index` while others may append hold lock() for the walk.
template <typename T>
class SafeArray {
public:
    // Replaces the storage by `n` default elements and empties the array. Not locked: called
    // before the array is shared.
    void make(int n)
    {
        m_data = std::shared_ptr<T[]>(new T[static_cast<std::size_t>(n)]());
        m_index = 0;
    }

    // Stores `v` after the last appended element; `make` sized the array for every append.
    void append(T v)
    {
        std::lock_guard<std::mutex> lock(mt);
        m_data[m_index] = std::move(v);
        ++m_index;
    }

    // The elements appended so far.
    std::vector<T> snapshot()
    {
        std::lock_guard<std::mutex> lock(mt);
        return std::vector<T>(m_data.get(), m_data.get() + m_index.load());
    }

    // Removes the first `n` elements (those a snapshot has dealt with); later appends stay.
    void dropFirst(unsigned n)
    {
        std::lock_guard<std::mutex> lock(mt);
        const unsigned count = m_index.load();
        if (n > count) n = count;
        for (unsigned i = n; i < count; ++i) m_data[i - n] = std::move(m_data[i]);
        m_index = count - n;
    }

    void lock() { mt.lock(); }
    void unlock() { mt.unlock(); }

    std::shared_ptr<T[]> m_data;
    // Number of elements appended.
    std::atomic<unsigned> m_index{0};

private:
    std::mutex mt;
};
