#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// Threads started by one owner for short tasks. Finished threads are joined by reapFinished(),
// so a long run of tasks does not pile up ended threads; every thread is joined when the set
// goes at the latest.
class ThreadSet {
public:
    ThreadSet() = default;
    ~ThreadSet();
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;

    // Runs `body` on a new thread of the set; an exception that leaves it is logged (ThreadBody).
    void start(std::function<void()> body);
    // Joins the threads whose body has returned.
    void reapFinished();
    // Waits for every thread of the set.
    void joinAll();
    // Threads started and not yet joined.
    std::size_t size() const;

private:
    struct Entry {
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };

    mutable std::mutex m_mt;
    std::list<Entry> m_entries;
};
