#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <utility>

// A list that several threads append to; every access takes its mutex.
template <typename T>
class SafeList {
public:
    // Pushes `v` at the back.
    void append(T v)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_data.push_back(std::move(v));
    }

    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_data.size();
    }

    // Calls `visit` on every element in order, holding the mutex: `visit` must not call back
    // into the list.
    template <typename Visit>
    void each(Visit visit)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        for (T& value : m_data) visit(value);
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_data.clear();
    }

private:
    mutable std::mutex m_mt;
    std::list<T> m_data;
};
