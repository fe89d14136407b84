#include "core/threading/task_group.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "core/threading/ThreadSet.h"

namespace {

// Longest wait of wait_all before it looks at the count again.
const boost::posix_time::seconds kWaitAllRecheck(3);

}  // namespace

void task_group::init(int count)
{
    data.queueCount = count;
    data.workCount = 0;
    data.startedCount = 0;
}

void task_group::run()
{
    const int freeSlots = data.queueCount - data.workCount;
    for (int i = 0; i < freeSlots; ++i) {
        entNext();
    }
}

void task_group::addTask()
{
    ++data.workCount;
    ++data.startedCount;
}

void task_group::taskEnd()
{
    // Changed and signalled under the mutex: a waiting owner cannot miss the end, and it
    // cannot see the count drop (and destroy the group) before this task has let go of it.
    boost::lock_guard<boost::mutex> lock(data.workMx);
    --data.workCount;
    data.signal = true;
    data.cv.notify_one();
}

bool task_group::empty() const
{
    return data.workCount == 0;
}

void task_group::wait_any()
{
    boost::unique_lock<boost::mutex> lock(data.workMx);
    while (data.workCount >= data.queueCount) {
        data.cv.wait(lock);
    }
}

void task_group::wait_all()
{
    boost::unique_lock<boost::mutex> lock(data.workMx);
    while (data.workCount != 0) {
        if (!data.signal) {
            data.cv.timed_wait(lock, kWaitAllRecheck);
        }
        data.signal = false;
    }
}

void task_group::drive(int slots, std::atomic_bool& stop, ThreadSet& threads, const std::function<bool()>& more)
{
    init(slots);
    try {
        while (!stop && more()) {
            const long before = data.startedCount;
            run();
            if (data.startedCount == before) break;
            wait_any();
            threads.reapFinished();
        }
    } catch (...) {
        // The running tasks still report to the group: let them end before it goes.
        stop = true;
        wait_all();
        threads.joinAll();
        throw;
    }
    wait_all();
    threads.joinAll();
}
