/*
 * Tests the event primitives of core/threading/Event.h: auto-reset and manual-reset events made by
 * CreateEvent, waited on singly with WaitForEvent or as a group with WaitForMultipleEvents, and
 * changed by SetEvent and ResetEvent. The helpers keep owned events as EventPtr and pass raw
 * EventHandle values. They read an event's State and its count of RegisteredWaits under the
 * event's own Mutex, so a test can check internal state and can tell when a multi-wait has
 * registered before it signals. Waits return 0 on success and ETIMEDOUT when their time runs out.
 */
#include "core/threading/Event.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

EventPtr makeEvent(bool manualReset, bool initialState)
{
    return EventPtr(CreateEvent(manualReset, initialState));
}

std::vector<EventPtr> makeEvents(int count, bool manualReset)
{
    std::vector<EventPtr> events;
    for (int i = 0; i < count; ++i) {
        events.push_back(makeEvent(manualReset, false));
    }
    return events;
}

// The handles are borrowed and stay valid only while `events` owns the events.
std::vector<EventHandle> handlesOf(const std::vector<EventPtr>& events)
{
    std::vector<EventHandle> handles;
    for (const EventPtr& event : events) {
        handles.push_back(event.get());
    }
    return handles;
}

// State is read under the event's mutex so the read does not race with a concurrent SetEvent or
// wait.
bool stateOf(EventHandle event)
{
    std::lock_guard<std::mutex> lock(event->Mutex);
    return event->State;
}

// Tests poll this count to learn that a waiter has registered, and is therefore blocked, before
// they signal.
std::size_t registrationsOf(EventHandle event)
{
    std::lock_guard<std::mutex> lock(event->Mutex);
    return event->RegisteredWaits.size();
}

// Polls until `done()` or five seconds passed.
template <typename Done>
bool eventually(Done done)
{
    // done() is checked once more after the loop, so the result reflects the last state even when
    // the five seconds ran out.
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (!done() && Clock::now() < limit) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    return done();
}

TEST(EventTest, AutoResetIsConsumedByOneWaitManualResetStays)
{
    struct Case {
        bool manualReset;
        int secondWait;
    };
    // With auto reset, the first zero wait consumes the initial signal and the second times out.
    // With manual reset, the event stays set and both waits succeed. In both cases ResetEvent
    // clears it and SetEvent sets it again.
    for (const Case& c : {Case{false, ETIMEDOUT}, Case{true, 0}}) {
        SCOPED_TRACE(c.manualReset ? "manual reset" : "auto reset");
        EventPtr event = makeEvent(c.manualReset, true);
        EXPECT_EQ(WaitForEvent(event.get(), 0), 0);
        EXPECT_EQ(WaitForEvent(event.get(), 0), c.secondWait);
        EXPECT_EQ(ResetEvent(event.get()), 0);
        EXPECT_EQ(WaitForEvent(event.get(), 0), ETIMEDOUT);
        EXPECT_EQ(SetEvent(event.get()), 0);
        EXPECT_EQ(WaitForEvent(event.get(), 0), 0);
    }
}

TEST(EventTest, UnsignalledEventTimesOutAfterTheWait)
{
    EventPtr event = makeEvent(false, false);
    EXPECT_EQ(WaitForEvent(event.get(), 0), 110);
    const auto start = Clock::now();
    // A 50 ms wait must actually wait; the 40 ms bound leaves slack for timer granularity.
    EXPECT_EQ(WaitForEvent(event.get(), 50), 110);
    EXPECT_GE(Clock::now() - start, milliseconds(40));
}

TEST(EventTest, ZeroWaitOnABusyEventTimesOut)
{
    EventPtr event = makeEvent(true, true);
    // The test thread holds the event's mutex, so a zero wait cannot take it. It is expected to
    // report a timeout rather than block, even though the event is signalled.
    std::lock_guard<std::mutex> busy(event->Mutex);
    EXPECT_EQ(WaitForEvent(event.get(), 0), ETIMEDOUT);
}

TEST(EventTest, SetWakesOneWaiterOfAutoResetAndAllOfManualReset)
{
    for (bool manualReset : {false, true}) {
        SCOPED_TRACE(manualReset ? "manual reset" : "auto reset");
        EventPtr event = makeEvent(manualReset, false);
        std::atomic<int> woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 2; ++i) {
            waiters.emplace_back([&] {
                if (WaitForEvent(event.get(), kWaitInfinite) == 0) {
                    ++woken;
                }
            });
        }
        SetEvent(event.get());
        // Waits for the first wake-up, then gives a second, wrongly woken waiter 50 ms to show
        // itself. Auto reset wakes exactly one waiter and ends unsignalled; manual reset wakes
        // both and stays signalled.
        ASSERT_TRUE(eventually([&] { return woken >= 1; }));
        std::this_thread::sleep_for(milliseconds(50));
        EXPECT_EQ(woken, manualReset ? 2 : 1);
        EXPECT_EQ(stateOf(event.get()), manualReset);
        // The second set frees the auto-reset waiter still blocked, so the joins do not hang.
        SetEvent(event.get());
        for (std::thread& waiter : waiters) {
            waiter.join();
        }
        EXPECT_EQ(woken, 2);
    }
}

TEST(EventTest, WaitForAnyGivesTheLowestSignalledIndex)
{
    for (bool manualReset : {false, true}) {
        SCOPED_TRACE(manualReset ? "manual reset" : "auto reset");
        std::vector<EventPtr> events = makeEvents(6, manualReset);
        std::vector<EventHandle> handles = handlesOf(events);
        // Events 5 and 2 are set and the wait-any reports 2, the lowest. Only event 2 is consumed
        // under auto reset, so event 5 stays set in both modes.
        SetEvent(handles[5]);
        SetEvent(handles[2]);
        int index = -1;
        EXPECT_EQ(WaitForMultipleEvents(handles.data(), 6, false, kWaitInfinite, index), 0);
        EXPECT_EQ(index, 2);
        EXPECT_EQ(stateOf(handles[2]), manualReset);
        EXPECT_TRUE(stateOf(handles[5]));
    }
}

TEST(EventTest, MultiWaitTimesOutWhenNothingFires)
{
    struct Case {
        bool waitAll;
        std::uint64_t ms;
    };
    // The wait-any covers only handle 0, so the set handle 1 lies outside it; the wait-all covers
    // all three with only handle 1 set. Every case must time out, both at 0 ms and at 30 ms.
    for (const Case& c : {Case{false, 0}, Case{false, 30}, Case{true, 0}, Case{true, 30}}) {
        SCOPED_TRACE(testing::Message() << "waitAll " << c.waitAll << " ms " << c.ms);
        std::vector<EventPtr> events = makeEvents(3, true);
        std::vector<EventHandle> handles = handlesOf(events);
        SetEvent(handles[1]);
        // Starts at 7 to show that a timeout overwrites the index with -1.
        int index = 7;
        EXPECT_EQ(WaitForMultipleEvents(handles.data(), c.waitAll ? 3 : 1, c.waitAll, c.ms, index), ETIMEDOUT);
        EXPECT_EQ(index, -1);
    }
}

TEST(EventTest, WaitForAllWaitsUntilEveryEventIsSignalled)
{
    std::vector<EventPtr> events = makeEvents(3, false);
    std::vector<EventHandle> handles = handlesOf(events);
    SetEvent(handles[0]);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = WaitForMultipleEvents(handles.data(), 3, true, kWaitInfinite); });
    // Waits until the waiter has registered on both unset events, so the signals below reach a
    // blocked wait-all.
    ASSERT_TRUE(eventually([&] { return registrationsOf(handles[1]) == 1 && registrationsOf(handles[2]) == 1; }));
    SetEvent(handles[1]);
    std::this_thread::sleep_for(milliseconds(50));
    // With two of the three set, the wait-all is still blocked.
    EXPECT_EQ(result, -1);
    SetEvent(handles[2]);
    waiter.join();
    EXPECT_EQ(result, 0);
    // The events are auto reset, so returning from the wait-all consumed all three.
    for (EventHandle handle : handles) {
        EXPECT_FALSE(stateOf(handle));
    }
}

TEST(EventTest, AutoResetSetHandsTheSignalToARegisteredMultiWait)
{
    EventPtr event = makeEvent(false, false);
    EventHandle handle = event.get();
    std::atomic<int> singleResult{-1};
    // A 300 ms single wait and an unbounded multi-wait wait on the same auto-reset event. After
    // one registration appears, SetEvent hands the signal to the multi-wait. The state reads false
    // at once, the multi-wait reports index 0, and the single wait times out.
    std::thread single([&] { singleResult = WaitForEvent(handle, 300); });
    int index = -1;
    std::atomic<int> multiResult{-1};
    std::thread multi([&] { multiResult = WaitForMultipleEvents(&handle, 1, false, kWaitInfinite, index); });
    ASSERT_TRUE(eventually([&] { return registrationsOf(handle) == 1; }));

    SetEvent(handle);
    EXPECT_FALSE(stateOf(handle));
    multi.join();
    single.join();
    EXPECT_EQ(multiResult, 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(singleResult, ETIMEDOUT);
}

TEST(EventTest, SignalIsNotHandedToAMultiWaitThatReturned)
{
    for (bool manualReset : {false, true}) {
        SCOPED_TRACE(manualReset ? "manual reset" : "auto reset");
        EventPtr event = makeEvent(manualReset, false);
        EventHandle handle = event.get();
        for (int i = 0; i < 3; ++i) {
            // Each timed-out multi-wait leaves one registration behind, yet three calls leave the
            // count at 1, not 3. The later SetEvent is still kept for the next single wait rather
            // than handed to a multi-wait that already returned.
            EXPECT_EQ(WaitForMultipleEvents(&handle, 1, false, 0), ETIMEDOUT);
            EXPECT_EQ(registrationsOf(handle), 1u);
        }
        SetEvent(handle);
        EXPECT_EQ(WaitForEvent(handle, 0), 0);
    }
}

TEST(EventTest, DestroyReleasesRegisteredMultiWaits)
{
    EventHandle handle = CreateEvent(false, false);
    // The timed-out wait-all leaves a registration, and destroying the event with it in place
    // still returns 0.
    EXPECT_EQ(WaitForMultipleEvents(&handle, 1, true, 0), ETIMEDOUT);
    EXPECT_EQ(DestroyEvent(handle), 0);
}

TEST(EventTest, MultiWaitAcrossThreadsTakesEverySignalOnce)
{
    // Each producer sets its request event and waits for its answer, while one consumer serves any
    // request and answers it. All events are auto reset, so each request is taken once. A lost
    // signal makes a thread give up after 10000 ms instead of hanging, and `served` then falls
    // short of `rounds`.
    const int producers = 4;
    const int rounds = 200;
    const std::uint64_t lostSignal = 10000;
    std::vector<EventPtr> requests = makeEvents(producers, false);
    std::vector<EventPtr> answers = makeEvents(producers, false);
    std::vector<EventHandle> requestHandles = handlesOf(requests);
    std::vector<int> served(producers, 0);

    std::thread consumer([&] {
        for (int i = 0; i < producers * rounds; ++i) {
            int index = -1;
            if (WaitForMultipleEvents(requestHandles.data(), producers, false, lostSignal, index) != 0) {
                return;
            }
            // Only the consumer writes `served`, and it is read after the join.
            ++served[index];
            SetEvent(answers[index].get());
        }
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int r = 0; r < rounds; ++r) {
                SetEvent(requestHandles[p]);
                if (WaitForEvent(answers[p].get(), lostSignal) != 0) {
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    consumer.join();
    for (int p = 0; p < producers; ++p) {
        EXPECT_EQ(served[p], rounds) << "producer " << p;
    }
}

}  // namespace
