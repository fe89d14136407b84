/*
 * Exercises event_group, a pool of event slots. createHandles makes free slots, getFree hands one
 * out (throwing std::length_error when none is left), and free returns it. initEvents makes slots
 * that wait_any finds ready at once; each one wait_any picks up is freed and emits entNext. The
 * last test shows the owner loop: entNext handlers take a slot with getFree and start a thread
 * that sets it, the owner calls wait_any until every job has started, and then calls wait_all.
 */
#include "core/threading/event_group.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

// Whatever slots the group held before, initEvents(4) leaves exactly four ready slots. Each
// wait_any(0) frees one and emits once, and afterwards every slot is free.
TEST(event_groupTest, InitializedSlotsAreRecycledWithoutBlocking)
{
    struct Case {
        const char* before;
        std::function<void(event_group&)> prepare;
    };
    const Case cases[] = {
        {"no slots", [](event_group&) {}},
        {"two finished slots, replaced", [](event_group& group) { group.initEvents(2); }},
        {"six free slots, kept", [](event_group& group) { group.createHandles(6); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        event_group group;
        c.prepare(group);
        int emitted = 0;
        group.entNext.connect([&] { ++emitted; });
        group.initEvents(4);
        EXPECT_FALSE(group.all_free());
        for (int i = 0; i < 4; ++i) {
            group.wait_any(0);
        }
        EXPECT_EQ(emitted, 4);
        EXPECT_TRUE(group.all_free());
        // With every slot free there is nothing to pick up, so this wait emits nothing.
        group.wait_any(0);
        EXPECT_EQ(emitted, 4);
    }
}

TEST(event_groupTest, FreeSlotsAreHandedOutOldestFirstWithTheirEventReset)
{
    event_group group;
    group.createHandles(3);
    EXPECT_TRUE(group.all_free());
    // Slots come out in id order: 0, then 1.
    std::shared_ptr<event_item> first = group.getFree();
    std::shared_ptr<event_item> second = group.getFree();
    EXPECT_EQ(first->id(), 0);
    EXPECT_EQ(second->id(), 1);
    EXPECT_EQ(WaitForEvent(first->handle(), 0), ETIMEDOUT);
    first->set();
    group.free(first->id());
    // free resets the slot's event, so the set() above no longer shows.
    EXPECT_EQ(WaitForEvent(first->handle(), 0), ETIMEDOUT);
    // Slot 0 went back behind slot 2, so the next two hand-outs are 2 and then 0.
    EXPECT_EQ(group.getFree()->id(), 2);
    EXPECT_EQ(group.getFree()->id(), 0);
    EXPECT_FALSE(group.all_free());
}

TEST(event_groupTest, NoSlotIsHandedOutBeyondTheSlotsMade)
{
    event_group group;
    EXPECT_THROW(group.getFree(), std::length_error) << "a group without slots";
    group.createHandles(2);
    group.getFree();
    group.getFree();
    EXPECT_THROW(group.getFree(), std::length_error) << "every slot taken";
}

// wait_all frees the three finished slots but never emits entNext, unlike wait_any.
TEST(event_groupTest, WaitAllFreesEveryFinishedSlotWithoutAskingForMore)
{
    event_group group;
    int emitted = 0;
    group.entNext.connect([&] { ++emitted; });
    group.initEvents(3);
    group.wait_all(1000);
    EXPECT_TRUE(group.all_free());
    EXPECT_EQ(emitted, 0);
}

TEST(event_groupTest, OwnerLoopDrivesJobsOnThreads)
{
    const int slots = 3;
    const int jobs = 24;
    event_group group;
    std::vector<std::thread> threads;
    int started = 0;
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::atomic<int> done{0};
    // started and threads are changed only in this handler, which runs inside the group calls made
    // by this thread, so a plain int is enough here.
    group.entNext.connect([&] {
        // Once every job has started, the handler takes no slot, so the slots stay free and
        // wait_all can end.
        if (started == jobs) {
            return;
        }
        ++started;
        std::shared_ptr<event_item> item = group.getFree();
        threads.emplace_back([&, item] {
            const int now = ++running;
            int most = mostRunning;
            // Raises mostRunning to the highest number of jobs seen running at once.
            while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
            }
            std::this_thread::sleep_for(milliseconds(2));
            --running;
            ++done;
            // Setting the slot's event lets the owner's wait_any free it and emit the next
            // hand-out.
            item->set();
        });
    });
    // initEvents emits nothing itself. The first three wait_any calls each find a ready slot and
    // start a job.
    group.initEvents(slots);

    while (started < jobs) {
        group.wait_any(1000);
    }
    group.wait_all(1000);

    EXPECT_EQ(done, jobs);
    EXPECT_TRUE(group.all_free());
    // Each running job holds a slot taken with getFree, so no more than `slots` jobs can run at
    // once.
    EXPECT_LE(mostRunning, slots);
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace
