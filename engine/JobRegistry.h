#pragma once

#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/util/LogText.h"

namespace engine {

// The running jobs of one program by item id, over all its connections, shared by the GUI
// thread (register, hand over, stop) and the jobs' own threads (leave). One id holds one job at
// a time, whichever connection started it. A job reports to one connection, which a command
// naming its id from another connection takes over (the newest page wins). `Worker` provides
// handTo(connection), reportsTo(connection) and stop(tip).
// Each start, hand-over and end is logged with the job's `kind` ("upload", "download").
template <typename Worker, typename Connection>
class JobRegistry {
public:
    explicit JobRegistry(std::string kind = "work") : m_kind(std::move(kind)) {}

    // Registers `w` under `id` and runs `begin(*w)`, unless a worker already holds `id`: that one
    // is handed to `connection` instead.
    template <typename Begin>
    void launch(const std::string& id, const std::shared_ptr<Worker>& w, const std::shared_ptr<Connection>& connection,
                Begin begin)
    {
        if (handTo(id, connection) || !add(id, w)) return;
        log(id, "started");
        begin(*w);
    }

    // Hands the worker of `id` to `connection`, which from now on receives its events; false
    // when no worker holds `id`.
    bool handTo(const std::string& id, const std::shared_ptr<Connection>& connection) const
    {
        const std::shared_ptr<Worker> w = find(id);
        if (!w) return false;
        w->handTo(connection);
        log(id, "already runs: handed to the connection that named it");
        return true;
    }

    // Stops the worker of `id` when it reports to `connection` (open, or closed since it sent
    // the stop); a worker that another connection took over is not stopped by this one.
    void stop(const std::string& id, bool tip, const Connection& connection) const
    {
        const std::shared_ptr<Worker> w = find(id);
        if (w && w->reportsTo(connection)) w->stop(tip);
    }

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

    // Removes the entry of `id` only while it still holds `w`. The worker is released after the
    // lock, since its destructor may run here.
    void remove(const std::string& id, const Worker* w)
    {
        std::shared_ptr<Worker> removed;
        std::lock_guard<std::mutex> lock(m_mt);
        auto it = m_works.find(id);
        if (it == m_works.end() || it->second.get() != w) return;
        removed = std::move(it->second);
        m_works.erase(it);
        log(id, "ended");
    }

    bool contains(const std::string& id) const
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_works.count(id) != 0;
    }

private:
    void log(const std::string& id, const char* what) const
    {
        std::cout << m_kind << " " << LogText::clip(id) << " " << what << std::endl;
    }

    const std::string m_kind;
    mutable std::mutex m_mt;
    std::unordered_map<std::string, std::shared_ptr<Worker>> m_works;
};

}  // namespace engine
