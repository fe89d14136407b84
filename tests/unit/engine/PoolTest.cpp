#include "engine/Pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

using engine::Pool;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Counts the tasks running at once and the threads they ran on.
struct Census {
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::atomic<int> done{0};
    std::mutex mt;
    std::set<std::thread::id> threads;

    Pool::Task task(milliseconds length)
    {
        return [this, length] {
            const int now = ++running;
            int most = mostRunning;
            while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
            }
            {
                std::lock_guard<std::mutex> lock(mt);
                threads.insert(std::this_thread::get_id());
            }
            std::this_thread::sleep_for(length);
            --running;
            ++done;
        };
    }
};

TEST(PoolTest, RunsAtMostWidthTasksAtOnceOnAtMostWidthThreads)
{
    struct Case {
        int width;
        int tasks;
        bool driven;
    };
    for (const Case& c : {Case{1, 5, false}, Case{3, 30, false}, Case{3, 30, true}, Case{8, 4, true}}) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << ", " << c.tasks << " tasks, driven " << c.driven);
        Census census;
        Pool pool(c.width);
        if (c.driven) {
            int handed = 0;
            pool.drive([&]() -> Pool::Task { return handed++ < c.tasks ? census.task(milliseconds(2)) : nullptr; });
        } else {
            for (int i = 0; i < c.tasks; ++i) pool.submit(census.task(milliseconds(2)));
            pool.wait();
        }
        EXPECT_EQ(census.done, c.tasks);
        EXPECT_GE(census.mostRunning, 1);
        EXPECT_LE(census.mostRunning, c.width);
        EXPECT_LE(census.threads.size(), static_cast<std::size_t>(c.width)) << "ended threads are reused";
    }
}

// The next task is asked for only once a slot is free: a source that must not hand out work
// before a slot takes it (the order of work, the count of work handed out) sees it so.
TEST(PoolTest, DriveAsksForATaskOnlyWhenASlotIsFree)
{
    Census census;
    Pool pool(2);
    int handed = 0;
    int mostBusyWhenAsked = 0;
    pool.drive([&]() -> Pool::Task {
        mostBusyWhenAsked = std::max(mostBusyWhenAsked, census.running.load());
        return handed++ < 12 ? census.task(milliseconds(3)) : nullptr;
    });
    EXPECT_EQ(census.done, 12);
    EXPECT_LE(mostBusyWhenAsked, 1);
}

TEST(PoolTest, SubmitWaitsForAFreeSlot)
{
    Pool pool(1);
    std::atomic<bool> ended{false};
    pool.submit([&] {
        std::this_thread::sleep_for(milliseconds(100));
        ended = true;
    });
    pool.submit([] {});
    EXPECT_TRUE(ended);
    pool.wait();
}

TEST(PoolTest, ZeroTasksReturnAtOnceAndStartNoThread)
{
    for (bool driven : {false, true}) {
        SCOPED_TRACE(driven ? "drive" : "wait");
        Pool pool(4);
        const auto start = Clock::now();
        if (driven)
            pool.drive([]() -> Pool::Task { return nullptr; });
        else
            pool.wait();
        EXPECT_LT(Clock::now() - start, milliseconds(500));
    }
}

TEST(PoolTest, WaitReturnsAsSoonAsTheLastTaskEnds)
{
    Pool pool(2);
    std::atomic<int> ended{0};
    for (int delay : {50, 150})
        pool.submit([&ended, delay] {
            std::this_thread::sleep_for(milliseconds(delay));
            ++ended;
        });
    const auto start = Clock::now();
    pool.wait();
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    EXPECT_EQ(ended, 2);
}

// The first exception reaches the owner once every running task has ended; the pool tells the
// others to stop once, and starts nothing after it.
TEST(PoolTest, TheFirstFailureReachesTheOwnerAfterTheOthersEnded)
{
    struct Case {
        const char* name;
        bool driven;
    };
    for (const Case& c : {Case{"submit and wait", false}, Case{"drive", true}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> stop{false};
        std::atomic<int> told{0};
        std::atomic<int> endedAfterStop{0};
        Pool pool(3, [&] {
            ++told;
            stop = true;
        });
        // Two tasks that run until told to stop, then the one that fails.
        auto untilStopped = [&] {
            while (!stop) std::this_thread::sleep_for(milliseconds(1));
            std::this_thread::sleep_for(milliseconds(20));
            ++endedAfterStop;
        };
        auto failing = [] {
            std::this_thread::sleep_for(milliseconds(10));
            throw std::runtime_error("first");
        };
        int handed = 0;
        const Pool::Task tasks[] = {untilStopped, untilStopped, failing};
        try {
            if (c.driven) {
                pool.drive([&]() -> Pool::Task { return handed < 3 ? tasks[handed++] : [] { throw 42; }; });
            } else {
                for (const Pool::Task& task : tasks) pool.submit(task);
                pool.wait();
            }
            ADD_FAILURE() << "no failure reached the owner";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "first");
        }
        EXPECT_EQ(told, 1);
        EXPECT_EQ(endedAfterStop, 2) << "every running task ended before the failure went on";
        EXPECT_THROW(pool.submit([] { ADD_FAILURE() << "a task started after a failure"; }), std::runtime_error);
        EXPECT_THROW(pool.wait(), std::runtime_error);
    }
}

// Once a task failed the pool takes no further task: one that waited for a slot is refused.
// A later failure does not replace the first.
TEST(PoolTest, TasksAfterAFailureDoNotStart)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    Pool pool(2);
    pool.submit([released] {
        released.wait();
        throw std::runtime_error("first");
    });
    pool.submit([released] {
        released.wait();
        std::this_thread::sleep_for(milliseconds(20));
        throw std::logic_error("second");
    });
    std::thread owner([&] {
        // Waits for a slot: the first failure takes it, and the task is refused.
        EXPECT_THROW(pool.submit([&started] { ++started; }), std::runtime_error);
    });
    std::this_thread::sleep_for(milliseconds(20));
    release.set_value();
    owner.join();
    EXPECT_THROW(pool.wait(), std::runtime_error);
    EXPECT_EQ(started, 0);
}

TEST(PoolTest, AFailureOfTheSourceStopsTheTasksAndReachesTheOwner)
{
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    // Two tasks that run until told to stop, and a free slot for the source's third answer.
    Pool pool(3, [&stop] { stop = true; });
    int handed = 0;
    EXPECT_THROW(pool.drive([&]() -> Pool::Task {
        if (handed++ == 2) throw std::runtime_error("unreadable");
        return [&] {
            while (!stop) std::this_thread::sleep_for(milliseconds(1));
            ++done;
        };
    }),
                 std::runtime_error);
    EXPECT_TRUE(stop);
    EXPECT_EQ(done, 2) << "every started task ended before the exception went on";
}

// An exception of any kind ends only its task: the others run on, and the owner gets it.
TEST(PoolTest, AnExceptionOfAnyKindEndsOnlyItsTask)
{
    std::atomic<int> ended{0};
    std::atomic<bool> bothHanded{false};
    Pool pool(3);
    // The failure comes once both tasks were handed over: a submit after it would rethrow it.
    pool.submit([&bothHanded] {
        while (!bothHanded) std::this_thread::sleep_for(milliseconds(1));
        throw 42;
    });
    pool.submit([&ended] {
        std::this_thread::sleep_for(milliseconds(20));
        ++ended;
    });
    bothHanded = true;
    EXPECT_THROW(pool.wait(), int);
    EXPECT_EQ(ended, 1);
}

TEST(PoolTest, GoingAwayWaitsForEveryTask)
{
    struct Case {
        const char* name;
        bool failing;
    };
    for (const Case& c : {Case{"tasks running", false}, Case{"a failure nobody took", true}}) {
        SCOPED_TRACE(c.name);
        std::atomic<int> ended{0};
        {
            Pool pool(4);
            for (int i = 0; i < 4; ++i)
                pool.submit([&ended, &c, i] {
                    std::this_thread::sleep_for(milliseconds(30));
                    ++ended;
                    if (c.failing && i == 0) throw std::runtime_error("dropped");
                });
        }
        EXPECT_EQ(ended, 4);
    }
}

TEST(PoolTest, AWidthBelowOneIsRefused)
{
    EXPECT_THROW(Pool(0), std::invalid_argument);
}

}  // namespace
