/*
 * Tests StageThread, which submits a body to a StageQueue and, at its turn, runs the body on a
 * thread of its own. Each Owner is held by shared_ptr and its body captures it, so a waiting stage
 * keeps its owner alive until it runs or is cancelled.
 */
#include "core/threading/StageThread.h"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

// An owner held by shared pointer, as workers are, whose stage body holds it alive.
struct Owner {
    explicit Owner(StageQueue& queue) : stage(queue) {}
    StageThread stage;
};

TEST(StageThreadTest, BodyRunsOnItsOwnThreadAtItsTurnAndACancelledOneNever)
{
    StageQueue queue(1);
    auto first = std::make_shared<Owner>(queue);
    auto second = std::make_shared<Owner>(queue);
    auto third = std::make_shared<Owner>(queue);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::thread::id> thirdRan;
    std::atomic<bool> secondRan{false};

    // The first body blocks on `released` and keeps the queue's one slot, so the other two stages
    // wait.
    first->stage.start([first, released] { released.wait(); });
    second->stage.start([second, &secondRan] { secondRan = true; });
    third->stage.start([third, &thirdRan] { thirdRan.set_value(std::this_thread::get_id()); });
    std::weak_ptr<Owner> cancelled = second;
    // After this reset, only the queued body holds the second owner.
    second.reset();
    EXPECT_FALSE(cancelled.expired()) << "a waiting stage holds its owner";

    EXPECT_TRUE(cancelled.lock()->stage.cancel());
    EXPECT_TRUE(cancelled.expired()) << "a cancelled stage lets its owner go";
    EXPECT_FALSE(first->stage.cancel()) << "a running stage is not cancelled";

    // Unblocking the first body frees its slot; the third body runs on another thread and the
    // cancelled second never runs.
    release.set_value();
    std::future<std::thread::id> ran = thirdRan.get_future();
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(ran.get(), std::this_thread::get_id());
    EXPECT_FALSE(secondRan);
}

// A stage whose body throws ends its thread only, and gives its slot to the next stage.
TEST(StageThreadTest, ABodyThatThrowsGivesItsSlotToTheNextStage)
{
    StageQueue queue(1);
    auto failing = std::make_shared<Owner>(queue);
    auto next = std::make_shared<Owner>(queue);
    std::promise<void> nextRan;
    // The throw ends only the failing stage's thread; its slot is freed and the next body runs.
    failing->stage.start([failing] { throw std::runtime_error("stage failed"); });
    next->stage.start([next, &nextRan] { nextRan.set_value(); });
    EXPECT_EQ(nextRan.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
