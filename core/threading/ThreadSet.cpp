#include "core/threading/ThreadSet.h"

#include "core/threading/ThreadBody.h"

ThreadSet::~ThreadSet()
{
    joinAll();
}

void ThreadSet::start(std::function<void()> body)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), done] {
        ThreadBody::run("a task thread", body);
        *done = true;
    });
    std::lock_guard<std::mutex> lock(m_mt);
    m_entries.push_back(Entry{std::move(done), std::move(thread)});
}

void ThreadSet::reapFinished()
{
    std::list<Entry> finished;
    {
        std::lock_guard<std::mutex> lock(m_mt);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            auto next = std::next(it);
            if (it->done->load()) finished.splice(finished.end(), m_entries, it);
            it = next;
        }
    }
    for (Entry& entry : finished) entry.thread.join();
}

void ThreadSet::joinAll()
{
    std::list<Entry> all;
    {
        std::lock_guard<std::mutex> lock(m_mt);
        all.swap(m_entries);
    }
    for (Entry& entry : all) entry.thread.join();
}

std::size_t ThreadSet::size() const
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_entries.size();
}
