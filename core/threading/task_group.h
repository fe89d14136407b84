#pragma once

#include <atomic>
#include <functional>

#include <boost/signals2/signal.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

// Counts the running tasks of an owner against a fixed number of slots. The owner asks for
// tasks through `entNext` while slots are free and waits for a slot or for the end of all
// tasks; each task reports its end with taskEnd. The waits are boost::thread interruption points.
class ThreadSet;

class task_group {
public:
    task_group() = default;
    task_group(const task_group&) = delete;
    task_group& operator=(const task_group&) = delete;

    // Each emission asks the owner to start one task.
    boost::signals2::signal<void()> entNext;

    void init(int count);
    // Emits `entNext` once per slot free at entry, on the caller's thread.
    void run();
    // Counts a task the `entNext` handler has started.
    void addTask();
    // Called once by every task when it ends, on the task's thread.
    void taskEnd();
    bool empty() const;
    // Returns at once while a slot is free; otherwise blocks until a task ends.
    void wait_any();
    // Blocks until no task runs; after it returns no task touches the group any more.
    void wait_all();
    // Runs the owner's tasks to their end, `slots` at a time: asks for tasks while `more()`
    // holds and `stop` is clear, until a round with a free slot hands out nothing (nothing is
    // left to hand out), then waits for every task. The tasks run on `threads`: finished ones are
    // joined as it goes, all of them before it returns. On an exception `stop` is set and every
    // task has ended before the exception goes on.
    void drive(int slots, std::atomic_bool& stop, ThreadSet& threads, const std::function<bool()>& more);

private:
    struct Data {
        boost::mutex workMx;
        boost::condition_variable cv;
        std::atomic<int> workCount{0};
        // Tasks started since init.
        std::atomic<long> startedCount{0};
        int queueCount = 3;
        // A task ended since the owner last looked.
        std::atomic<bool> signal{false};
    };

    Data data;
};
