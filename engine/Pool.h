#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

// Runs tasks at most `width` at a time on threads of its own. A thread is started when a task
// finds none idle, and it takes the next task once its own has ended, so a long run of tasks
// never holds more than `width` threads. The first exception a task throws goes to the owner:
// `onFailure` is called once on that task's thread (to tell the other tasks to stop; it must not
// throw), the pool takes no further task (those it took still run), and wait() or drive()
// rethrows the failure once every task has ended. The threads are joined when the pool goes,
// after the tasks handed to it have ended; a failure that no wait() took is dropped then.
class Pool {
public:
    using Task = std::function<void()>;

    explicit Pool(int width, std::function<void()> onFailure = {});
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Waits until fewer than `width` tasks run, then starts `task` and returns. Once a task has
    // failed it takes nothing and rethrows that failure instead.
    void submit(Task task);
    // Hands out tasks while slots are free: waits for a free slot, then asks `next` for a task;
    // ends when `next` gives none (nothing is left, or the owner stops) or a task failed, then
    // waits for every task and rethrows the first failure. An exception from `next` counts as
    // the first failure when no task failed before it.
    void drive(const std::function<Task()>& next);
    // Waits until no task runs; rethrows the first failure of a task.
    void wait();

private:
    void work();
    void waitForSlot(std::unique_lock<std::mutex>& lock);
    void start(Task task, std::unique_lock<std::mutex>& lock);
    void fail(std::exception_ptr error);
    void throwFailure() const;

    const int m_width;
    const std::function<void()> m_onFailure;
    std::mutex m_mt;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
    // Tasks handed to the pool and not yet taken by a thread; each has a thread on its way.
    std::deque<Task> m_handed;
    // Tasks handed to the pool and not yet ended.
    int m_running = 0;
    // Threads waiting for a task and not yet promised one.
    int m_idle = 0;
    bool m_closing = false;
    std::exception_ptr m_failure;
};

}  // namespace engine
