#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>

// A hash map whose changes take an internal mutex; walks over `m_data` hold lock().
template <typename K, typename V>
class SafeUnorderMap {
public:
    // Sets entry `k` to `v`, inserting or replacing it.
    void insert(K k, V v)
    {
        std::lock_guard<std::mutex> lock(mt);
        m_data.insert_or_assign(std::move(k), std::move(v));
    }

    // Erases entry `k` if present.
    void del(const K& k)
    {
        std::lock_guard<std::mutex> lock(mt);
        m_data.erase(k);
    }

    void lock() { mt.lock(); }
    void unlock() { mt.unlock(); }

    std::unordered_map<K, V> m_data = std::unordered_map<K, V>(kInitialBuckets);

private:
    static constexpr std::size_t kInitialBuckets = 11;

    std::mutex mt;
};
