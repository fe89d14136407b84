#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <utility>

// A hash map that several threads change and read; every access takes its mutex.
template <typename K, typename V>
class SafeUnorderMap {
public:
    // Sets entry `k` to `v`, inserting or replacing it.
    void insert(K k, V v)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_data.insert_or_assign(std::move(k), std::move(v));
    }

    // Erases entry `k` if present.
    void del(const K& k)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_data.erase(k);
    }

    // Erases every entry.
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_data.clear();
    }

    // Calls `visit(key, value)` on every entry, holding the mutex: `visit` must not call back
    // into the map.
    template <typename Visit>
    void each(Visit visit) const
    {
        std::lock_guard<std::mutex> lock(m_mt);
        for (const auto& [key, value] : m_data) visit(key, value);
    }

    // A copy of every entry.
    std::unordered_map<K, V> snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_data;
    }

private:
    static constexpr std::size_t kInitialBuckets = 11;

    mutable std::mutex m_mt;
    std::unordered_map<K, V> m_data = std::unordered_map<K, V>(kInitialBuckets);
};
