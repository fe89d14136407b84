#include "core/threading/ThreadSet.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(ThreadSetTest, ReapJoinsOnlyFinishedThreads)
{
    ThreadSet threads;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ended{0};
    threads.start([&ended] { ++ended; });
    threads.start([released, &ended] {
        released.wait();
        ++ended;
    });
    while (ended.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    threads.reapFinished();
    EXPECT_EQ(threads.size(), 1u);

    release.set_value();
    threads.joinAll();
    EXPECT_EQ(ended.load(), 2);
    EXPECT_EQ(threads.size(), 0u);
}

// An exception that leaves a body ends that thread only (it would end the process from a bare
// thread): the set still reaps it as finished, and the other threads run on.
TEST(ThreadSetTest, ABodyThatThrowsEndsOnlyItsThread)
{
    ThreadSet threads;
    std::atomic<int> ended{0};
    threads.start([] { throw std::runtime_error("body failed"); });
    threads.start([] { throw 42; });
    threads.start([&ended] { ++ended; });
    threads.joinAll();
    EXPECT_EQ(ended.load(), 1);
    EXPECT_EQ(threads.size(), 0u);
}

TEST(ThreadSetTest, GoingAwayWaitsForEveryThread)
{
    std::atomic<int> ended{0};
    {
        ThreadSet threads;
        for (int i = 0; i < 4; ++i)
            threads.start([&ended] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                ++ended;
            });
    }
    EXPECT_EQ(ended.load(), 4);
}

}  // namespace
