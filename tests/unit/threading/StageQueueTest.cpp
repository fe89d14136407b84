/*
 * Tests StageQueue, which runs submitted start functions under a limit on how many run at once.
 * Each start receives a Slot that counts as running until it is released, replaced or destroyed.
 * Freeing a slot starts the oldest waiting stage inside that call, on the freeing thread. submit
 * returns a Ticket that cancel uses to drop a stage that has not started. HeldStages keeps the
 * slots in a vector, so each test decides when a stage ends.
 */
#include "core/threading/StageQueue.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>


namespace {

// Stages that keep their slots until the test lets them go, and the order in which they started.
struct HeldStages {
    // Room for every slot of a test: a start that runs inside a release adds to the list.
    HeldStages() { slots.reserve(16); }

    StageQueue::Start stage(int n)
    {
        // The start records its number and keeps its slot, so the stage runs until the test frees
        // that slot.
        return [this, n](StageQueue::Slot slot) {
            started.push_back(n);
            slots.push_back(std::move(slot));
        };
    }

    std::vector<int> started;
    std::vector<StageQueue::Slot> slots;
};

TEST(StageQueueTest, StagesBeyondTheLimitWaitAndStartInArrivalOrder)
{
    // With limit 2 and five stages, 0 and 1 start at once and 2 to 4 wait.
    StageQueue queue(2);
    HeldStages held;
    for (int n = 0; n < 5; ++n) queue.submit(held.stage(n));
    EXPECT_EQ(held.started, (std::vector<int>{0, 1}));
    EXPECT_EQ(queue.running(), 2);
    EXPECT_EQ(queue.waiting(), 3u);

    // Releasing slot 1 starts stage 2 inside this call, and its slot becomes slots[2].
    held.slots[1].release();
    EXPECT_EQ(held.started, (std::vector<int>{0, 1, 2}));
    held.slots[1].release();  // a released slot frees nothing twice
    EXPECT_EQ(queue.running(), 2);

    // Resetting slot 0 starts stage 3 and releasing slot 2 starts stage 4, so two stages still
    // run.
    held.slots[0] = StageQueue::Slot();  // replacing a slot frees it too
    held.slots[2].release();
    EXPECT_EQ(held.started, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(queue.waiting(), 0u);
    // Only the slots of stages 3 and 4 are still held; clearing the vector frees them and leaves 0
    // running.
    held.slots.clear();
    EXPECT_EQ(queue.running(), 0);
}

TEST(StageQueueTest, LimitHoldsWhileStagesEndOnTheirOwnThreads)
{
    constexpr int kLimit = 3;
    constexpr int kStages = 400;
    StageQueue queue(kLimit);
    std::atomic<int> active{0};
    std::atomic<int> most{0};
    std::atomic<int> finished{0};
    std::mutex orderMt;
    std::vector<int> order;
    // Each stage ends on a thread of its own; they are joined at the end.
    std::vector<std::thread> threads;
    for (int n = 0; n < kStages; ++n)
        queue.submit([&, n](StageQueue::Slot slot) {
            // orderMt guards `order` and `threads`, because starts run on whichever thread freed
            // the last slot and may run side by side.
            std::lock_guard<std::mutex> lock(orderMt);
            order.push_back(n);
            threads.emplace_back([&, held = std::make_shared<StageQueue::Slot>(std::move(slot))] {
                const int now = ++active;
                int seen = most;
                // Raises `most` to `now` when `now` is higher; a failed exchange reloads `seen`
                // and the loop retries.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                --active;
                ++finished;
                // `active` drops before the slot is released, so the stage that starts next never
                // counts this one.
                held->release();
            });
        });
    while (finished < kStages) std::this_thread::yield();
    {
        // Every stage has finished; the lock keeps any late start from adding to `threads` while
        // they are joined.
        std::lock_guard<std::mutex> lock(orderMt);
        for (std::thread& thread : threads) thread.join();
    }

    EXPECT_LE(most.load(), kLimit);
    EXPECT_EQ(queue.running(), 0);
    EXPECT_EQ(queue.waiting(), 0u);
    std::vector<int> expected(kStages);
    for (int n = 0; n < kStages; ++n) expected[n] = n;
    // Stages started in the order they were submitted.
    EXPECT_EQ(order, expected);
}

TEST(StageQueueTest, CancelledStageNeverStartsAndIsReleasedAtOnce)
{
    StageQueue queue(1);
    HeldStages held;
    // Limit 1: the first stage runs. The second captures `payload`, and after the reset only that
    // queued start holds it.
    const StageQueue::Ticket first = queue.submit(held.stage(0));
    auto payload = std::make_shared<int>(0);
    std::weak_ptr<int> watched = payload;
    const StageQueue::Ticket second = queue.submit([&held, payload](StageQueue::Slot slot) {
        held.started.push_back(1);
        held.slots.push_back(std::move(slot));
    });
    payload.reset();
    const StageQueue::Ticket third = queue.submit(held.stage(2));

    // A successful cancel destroys the start at once. A second cancel, a running stage and ticket
    // 0 all give false, and only the third stage still waits.
    EXPECT_TRUE(queue.cancel(second));
    EXPECT_TRUE(watched.expired()) << "a cancelled stage keeps nothing alive";
    EXPECT_FALSE(queue.cancel(second));
    EXPECT_FALSE(queue.cancel(first)) << "a running stage is not cancelled";
    EXPECT_FALSE(queue.cancel(0));
    EXPECT_EQ(queue.waiting(), 1u);

    // Freeing the first slot skips the cancelled stage and starts the third, which then can no
    // longer be cancelled.
    held.slots[0].release();
    EXPECT_EQ(held.started, (std::vector<int>{0, 2}));
    EXPECT_FALSE(queue.cancel(third));
}

TEST(StageQueueTest, SlotIsFreedWhenAStageThrows)
{
    StageQueue queue(1);
    HeldStages held;
    // A stage body that throws while it holds its slot.
    queue.submit([](StageQueue::Slot slot) {
        try {
            // The slot moves into a local, so unwinding from the throw destroys it and frees it.
            const StageQueue::Slot running = std::move(slot);
            throw std::runtime_error("stage failed");
        } catch (const std::runtime_error&) {
        }
    });
    // A start that throws: its slot frees, and a long run of them recurses nowhere.
    for (int n = 0; n < 10000; ++n)
        queue.submit([](StageQueue::Slot) { throw std::runtime_error("no thread"); });
    // Every throwing start freed its slot, so stage 7 starts and is the only one recorded.
    queue.submit(held.stage(7));
    EXPECT_EQ(held.started, (std::vector<int>{7}));
    EXPECT_EQ(queue.running(), 1);
    held.slots.clear();
    EXPECT_EQ(queue.running(), 0);
}

TEST(StageQueueTest, ThrowingStartBehindAHeldSlotFreesItsSlotOnTheReleasingThread)
{
    StageQueue queue(1);
    HeldStages held;
    queue.submit(held.stage(0));
    queue.submit([](StageQueue::Slot) { throw std::runtime_error("no thread"); });
    queue.submit(held.stage(2));
    // The release on another thread runs the throwing start there. Its slot frees, stage 2 starts,
    // and stage 2's slot is the one still running.
    std::thread([&held] { held.slots[0].release(); }).join();
    EXPECT_EQ(held.started, (std::vector<int>{0, 2}));
    EXPECT_EQ(queue.running(), 1);
}

TEST(StageQueueTest, RaisingTheLimitStartsWaitingStages)
{
    StageQueue queue(1);
    HeldStages held;
    for (int n = 0; n < 4; ++n) queue.submit(held.stage(n));
    // Raising the limit to 3 starts two waiting stages at once.
    queue.setLimit(3);
    EXPECT_EQ(held.started, (std::vector<int>{0, 1, 2}));
    queue.setLimit(0);
    // Under limit 0, freeing two slots leaves stage 2 running and stage 3 waiting. Stage 3 starts
    // only when nothing runs, so one stage may still run.
    held.slots[0].release();
    held.slots[1].release();
    EXPECT_EQ(held.started.size(), 3u) << "two of three still run: no room under a limit of 1";
    held.slots[2].release();
    EXPECT_EQ(held.started, (std::vector<int>{0, 1, 2, 3}));
}

TEST(StageQueueTest, SlotOutlivingItsQueueStillFreesSafely)
{
    HeldStages held;
    {
        // The queue ends while slot 0 is held and stage 1 waits; releasing the slot afterwards
        // still starts stage 1.
        StageQueue queue(1);
        queue.submit(held.stage(0));
        queue.submit(held.stage(1));
    }
    held.slots[0].release();
    EXPECT_EQ(held.started, (std::vector<int>{0, 1})) << "the waiting stage starts when the slot frees";
    held.slots.clear();
}

}  // namespace
