/*
 * Exercises task_group, a counter of busy slots. init sets the number of slots, addTask takes one
 * on the owner's thread, and taskEnd gives it back from the task's thread. run emits entNext once
 * for each slot that is free when it starts. wait_any blocks while every slot is busy, wait_all
 * blocks until none are, and both are boost interruption points. drive runs the whole owner loop:
 * DrivenOwner's entNext handler starts tasks on a ThreadSet, and drive returns only after every
 * started task has ended and every thread has been reaped.
 */
#include "core/threading/task_group.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/thread/thread.hpp>

#include "core/threading/ThreadSet.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Well below wait_all's 3-second recheck: a wait that ends sooner was woken by the task.
const auto kPromptly = milliseconds(2000);

// Runs `body` on a thread that ends the task when `body` returns.
std::thread startTask(task_group& group, std::function<void()> body)
{
    // The slot is taken before the thread exists, so the task already counts as busy before any
    // wait could look. The returned thread holds `group` by reference and must be joined before
    // the group goes away.
    group.addTask();
    return std::thread([&group, body] {
        body();
        group.taskEnd();
    });
}

TEST(task_groupTest, RunEmitsOncePerFreeSlot)
{
    struct Case {
        int busy;
        int emitted;
    };
    // Three slots: 0 busy emits 3, 2 busy emits 1, and 3 busy emits 0.
    for (const Case& c : {Case{0, 3}, Case{2, 1}, Case{3, 0}}) {
        SCOPED_TRACE(testing::Message() << c.busy << " busy");
        task_group group;
        int emitted = 0;
        group.entNext.connect([&] { ++emitted; });
        group.init(3);
        for (int i = 0; i < c.busy; ++i) {
            group.addTask();
        }
        group.run();
        EXPECT_EQ(emitted, c.emitted);
        EXPECT_EQ(group.empty(), c.busy == 0);
        // wait_any returns only while a slot is free. With all three busy and no thread to end
        // one, it would block forever.
        if (c.busy < 3) {
            group.wait_any();
        }
    }
}

TEST(task_groupTest, RunReadsTheFreeCountOnceAtEntry)
{
    task_group group;
    int emitted = 0;
    // Each emit takes a slot, yet run still emits 3 times. It reads the free count once at entry
    // and does not re-check it after each emit.
    group.entNext.connect([&] {
        ++emitted;
        group.addTask();
    });
    group.init(3);
    group.run();
    EXPECT_EQ(emitted, 3);
}

TEST(task_groupTest, WaitAnyBlocksUntilATaskEnds)
{
    task_group group;
    group.init(1);
    std::atomic<bool> ended{false};
    std::thread task = startTask(group, [&] {
        std::this_thread::sleep_for(milliseconds(100));
        ended = true;
    });
    // With one slot, which the task holds, the wait cannot return before the task has set `ended`
    // and called taskEnd.
    group.wait_any();
    EXPECT_TRUE(ended);
    task.join();
}

TEST(task_groupTest, WaitAllIsWokenByTheLastTaskAtOnce)
{
    task_group group;
    group.init(2);
    std::atomic<int> ended{0};
    std::vector<std::thread> tasks;
    // The later task ends at about 150 ms. A return near the 3-second recheck would mean taskEnd
    // did not wake the wait.
    for (int delay : {50, 150}) {
        tasks.push_back(startTask(group, [&, delay] {
            std::this_thread::sleep_for(milliseconds(delay));
            ++ended;
        }));
    }
    const auto start = Clock::now();
    group.wait_all();
    EXPECT_LT(Clock::now() - start, kPromptly);
    EXPECT_EQ(ended, 2);
    EXPECT_TRUE(group.empty());
    for (std::thread& task : tasks) {
        task.join();
    }
}

TEST(task_groupTest, WaitAllReturnsAtOnceWhenTheLastTaskAlreadyEnded)
{
    task_group group;
    group.init(3);
    // The task has ended and been joined before wait_all starts, so the count is already zero when
    // the wait looks.
    startTask(group, [] {}).join();
    const auto start = Clock::now();
    group.wait_all();
    EXPECT_LT(Clock::now() - start, kPromptly);
}

TEST(task_groupTest, WaitsAreInterruptionPoints)
{
    for (bool waitAll : {false, true}) {
        SCOPED_TRACE(waitAll ? "wait_all" : "wait_any");
        std::atomic<bool> interrupted{false};
        // boost::thread is used so that interrupt() applies. A request that arrives before the
        // wait begins is kept, and the wait raises it when it starts.
        boost::thread owner([&] {
            task_group group;
            group.init(1);
            // A task that never ends: only the interruption can end the wait.
            group.addTask();
            try {
                waitAll ? group.wait_all() : group.wait_any();
            } catch (const boost::thread_interrupted&) {
                interrupted = true;
            }
        });
        owner.interrupt();
        owner.join();
        EXPECT_TRUE(interrupted);
    }
}

// An owner of `items` tasks of a few milliseconds each, started on `threads` by drive().
struct DrivenOwner {
    // The members are declared in this order, so `threads` is destroyed before `group` and the
    // lambdas that call group.taskEnd() never outlive it.
    task_group group;
    ThreadSet threads;
    std::atomic_bool stop{false};
    int items = 0;
    // Hand out no more than this many, whatever `more` says (a source that runs dry).
    int available = 0;
    // Counts tasks handed out. Only handOut changes it, and handOut runs inside drive on the
    // owner's thread.
    int dispatched = 0;
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::atomic<int> done{0};

    DrivenOwner(int count, int dry) : items(count), available(dry)
    {
        // handOut is the only entNext handler, so each emit starts at most one task.
        group.entNext.connect([this] { handOut(); });
    }

    void handOut()
    {
        // Once `available` is used up, an emit starts nothing, even though `more` still reports
        // work left.
        if (dispatched == available) return;
        ++dispatched;
        group.addTask();
        threads.start([this] {
            const int now = ++running;
            int most = mostRunning;
            while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
            }
            std::this_thread::sleep_for(milliseconds(2));
            --running;
            ++done;
            // taskEnd comes last, after `done` has been counted.
            group.taskEnd();
        });
    }

    void drive(int slots)
    {
        // `more` stays true while fewer than `items` tasks have been handed out.
        group.drive(slots, stop, threads, [this] { return dispatched < items; });
    }
};

TEST(task_groupTest, DriveKeepsWithinTheSlotsAndEndsWithAllDone)
{
    DrivenOwner owner(30, 30);
    owner.drive(3);
    EXPECT_EQ(owner.done, 30);
    EXPECT_TRUE(owner.group.empty());
    EXPECT_EQ(owner.threads.size(), 0u);
    EXPECT_LE(owner.mostRunning, 3);
    // At least one task ran, and never more than the three slots at once.
    EXPECT_GE(owner.mostRunning, 1);
}

TEST(task_groupTest, DriveEndsWhenNothingIsLeftToHandOut)
{
    // The count says 30, the source holds 7: the run ends once those 7 are done.
    DrivenOwner owner(30, 7);
    const auto start = Clock::now();
    owner.drive(3);
    EXPECT_LT(Clock::now() - start, kPromptly);
    EXPECT_EQ(owner.done, 7);
    // Ending because the source ran dry is not a stop, so the flag stays false.
    EXPECT_FALSE(owner.stop);
}

TEST(task_groupTest, DriveStopsAndWaitsForTheTasksWhenHandingOutThrows)
{
    DrivenOwner owner(30, 30);
    // The throwing handler replaces handOut rather than running beside it, so each emit still
    // starts at most one task.
    owner.group.entNext.disconnect_all_slots();
    owner.group.entNext.connect([&owner] {
        // Throws on the sixth emit, after five tasks have started.
        if (owner.dispatched == 5) throw std::runtime_error("unreadable");
        owner.handOut();
    });
    EXPECT_THROW(owner.drive(2), std::runtime_error);
    // drive set the stop flag, waited for the five started tasks and reaped their threads before
    // the exception left it.
    EXPECT_TRUE(owner.stop);
    EXPECT_EQ(owner.done, 5) << "every started task ended before the exception went on";
    EXPECT_EQ(owner.threads.size(), 0u);
}

}  // namespace
