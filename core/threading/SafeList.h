#pragma once

#include <atomic>
#include <list>
#include <mutex>

// A list that several threads append to; count, each and clear take the internal mutex too.
template <typename T>
class SafeList {
public:
    // Pushes `v` at the back.
    void append(T v)
    {
        std::lock_guard<std::mutex> lock(mt);
        m_data.push_back(std::move(v));
        ++m_index;
    }

    unsigned count() const { return m_index; }

    // Calls `visit` on every element in order, holding the mutex: `visit` must not call back
    // into the list.
    template <typename Visit>
    void each(Visit visit)
    {
        std::lock_guard<std::mutex> lock(mt);
        for (T& value : m_data) {
            visit(value);
        }
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mt);
        m_data.clear();
        m_index = 0;
    }

    void lock() { mt.lock(); }
    void unlock() { mt.unlock(); }

    std::list<T> m_data;
    // Number of elements held.
    std::atomic<unsigned> m_index{0};

private:
    std::mutex mt;
};
