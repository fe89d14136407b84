#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

// The running workers of one connection by item id, shared by the GUI thread (register, stop)
// and the workers' own threads (leave). One id holds one worker at a time.
template <typename Worker>
class WorkerRegistry {
public:
    // Registers `w` under `id`; false (and nothing changes) when the id already has a worker.
    bool add(const std::string& id, std::shared_ptr<Worker> w)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_works.emplace(id, std::move(w)).second;
    }

    // The worker of `id`, or null.
    std::shared_ptr<Worker> find(const std::string& id) const
    {
        std::lock_guard<std::mutex> lock(m_mt);
        auto it = m_works.find(id);
        return it == m_works.end() ? nullptr : it->second;
    }

    // Takes the worker of `id` out of the table; null when there is none.
    std::shared_ptr<Worker> take(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        auto it = m_works.find(id);
        if (it == m_works.end()) return nullptr;
        std::shared_ptr<Worker> w = std::move(it->second);
        m_works.erase(it);
        return w;
    }

    // Removes the entry of `id` only while it still holds `w`. The worker is released after
    // the lock, since its destructor may run here.
    void remove(const std::string& id, const Worker* w)
    {
        std::shared_ptr<Worker> removed;
        std::lock_guard<std::mutex> lock(m_mt);
        auto it = m_works.find(id);
        if (it == m_works.end() || it->second.get() != w) return;
        removed = std::move(it->second);
        m_works.erase(it);
    }

    bool contains(const std::string& id) const
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_works.count(id) != 0;
    }

private:
    mutable std::mutex m_mt;
    std::unordered_map<std::string, std::shared_ptr<Worker>> m_works;
};
