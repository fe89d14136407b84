#include "core/threading/task_group.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/thread/thread.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Well below wait_all's 3-second recheck: a wait that ends sooner was woken by the task.
const auto kPromptly = milliseconds(2000);

// Runs `body` on a thread that ends the task when `body` returns.
std::thread startTask(task_group& group, std::function<void()> body)
{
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
        if (c.busy < 3) {
            group.wait_any();
        }
    }
}

TEST(task_groupTest, RunReadsTheFreeCountOnceAtEntry)
{
    task_group group;
    int emitted = 0;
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
        boost::thread owner([&] {
            task_group group;
            group.init(1);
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

TEST(task_groupTest, OwnerLoopKeepsWithinTheSlotsAndEndsWithAllDone)
{
    const int slots = 3;
    const int items = 30;
    task_group group;
    std::vector<std::thread> tasks;
    int dispatched = 0;
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::atomic<int> done{0};
    group.entNext.connect([&] {
        if (dispatched == items) {
            return;
        }
        ++dispatched;
        tasks.push_back(startTask(group, [&] {
            const int now = ++running;
            int most = mostRunning;
            while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
            }
            std::this_thread::sleep_for(milliseconds(2));
            --running;
            ++done;
        }));
    });
    group.init(slots);

    while (dispatched < items) {
        group.run();
        group.wait_any();
    }
    group.wait_all();

    EXPECT_EQ(done, items);
    EXPECT_TRUE(group.empty());
    EXPECT_LE(mostRunning, slots);
    EXPECT_GE(mostRunning, 1);
    for (std::thread& task : tasks) {
        task.join();
    }
}

}  // namespace
