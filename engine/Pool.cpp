/*
 * Runs tasks on a set of threads that grows only when no thread is idle, using one mutex and one
 * condition variable that every change of state notifies. submit() and drive() wait for a free
 * slot, queue the task in m_handed and count it as running. start() then promises it to an idle
 * thread or starts a new one. Threads loop in work() until closing finds nothing queued. fail()
 * keeps only the first exception and wakes every waiter.
 */
#include "engine/Pool.h"

#include <stdexcept>
#include <utility>

#include "core/threading/ThreadBody.h"

namespace engine {

Pool::Pool(int width, std::function<void()> onFailure) : m_width(width), m_onFailure(std::move(onFailure))
{
    if (width < 1) throw std::invalid_argument("a pool runs at least one task at a time");
}

Pool::~Pool()
{
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_closing = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void Pool::submit(Task task)
{
    std::unique_lock<std::mutex> lock(m_mt);
    waitForSlot(lock);
    // Checked after the wait, which a failure ends early, so a failed pool rethrows instead of
    // taking the task.
    throwFailure();
    start(std::move(task), lock);
}

void Pool::drive(const std::function<Task()>& next)
{
    try {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mt);
                waitForSlot(lock);
                // Checked before `next` is asked, so no task is taken from the source once a task
                // has failed.
                if (m_failure) break;
            }
            Task task = next();
            if (!task) break;
            submit(std::move(task));
        }
    } catch (...) {
        // Catches `next` throwing and also submit() rethrowing a failure; fail() drops the second
        // case because a failure is already kept.
        fail(std::current_exception());
    }
    wait();
}

void Pool::wait()
{
    std::unique_lock<std::mutex> lock(m_mt);
    m_changed.wait(lock, [this] { return m_running == 0; });
    throwFailure();
}

void Pool::waitForSlot(std::unique_lock<std::mutex>& lock)
{
    m_changed.wait(lock, [this] { return m_running < m_width || m_failure; });
}

// Called with the lock held: an idle thread is promised the task, else a new thread takes it.
void Pool::start(Task task, std::unique_lock<std::mutex>&)
{
    m_handed.push_back(std::move(task));
    ++m_running;
    if (m_idle > 0) {
        --m_idle;
        m_changed.notify_all();
        return;
    }
    m_threads.emplace_back([this] {
        auto body = [this] { work(); };
        ThreadBody::run("a pool thread", body);
    });
}

void Pool::work()
{
    std::unique_lock<std::mutex> lock(m_mt);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_handed.empty() || m_closing; });
        // Reached only when closing with nothing queued: tasks queued before the destructor ran
        // are still taken and run.
        if (m_handed.empty()) return;
        Task task = std::move(m_handed.front());
        m_handed.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            fail(std::current_exception());
        }
        // Destroys the task and its captures before the running count drops, so when wait()
        // returns every task's captures are gone.
        task = nullptr;
        lock.lock();
        --m_running;
        ++m_idle;
        m_changed.notify_all();
    }
}

// The first failure is kept and tells the other tasks to stop; later ones are dropped.
void Pool::fail(std::exception_ptr error)
{
    {
        std::lock_guard<std::mutex> lock(m_mt);
        if (m_failure) return;
        m_failure = std::move(error);
    }
    m_changed.notify_all();
    if (m_onFailure) m_onFailure();
}

void Pool::throwFailure() const
{
    if (m_failure) std::rethrow_exception(m_failure);
}

}  // namespace engine
