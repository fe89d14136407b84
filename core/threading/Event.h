#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

// Win32-style manual-reset and auto-reset events on top of std mutexes and condition variables,
// with a wait for any or all of several events. Functions return 0 or ETIMEDOUT.

// One call of WaitForMultipleEvents. Shared by the waiting call and by every event it is
// registered on, so it lives until the last of them lets it go.
struct MultiWait {
    std::mutex Mutex;
    std::condition_variable CVariable;
    // Wait-for-any: index of the event that fired, -1 while none.
    // Wait-for-all: number of events still unsignalled.
    int Status = -1;
    bool WaitAll = false;
    // False once the waiting call has returned.
    bool StillWaiting = true;
};

// A multi-wait registered on an event, with the event's index in that wait's array.
struct WaitRegistration {
    std::shared_ptr<MultiWait> wait;
    int index;
};

struct Event {
    Event(bool autoReset, bool state) : AutoReset(autoReset), State(state) {}

    std::condition_variable CVariable;
    std::mutex Mutex;
    bool AutoReset;
    bool State;
    std::deque<WaitRegistration> RegisteredWaits;
};

using EventHandle = Event*;

// Waits with this many milliseconds have no time limit.
constexpr std::uint64_t kWaitInfinite = UINT64_MAX;

// A new event, signalled at once when `initialState`. Release it with DestroyEvent.
EventHandle CreateEvent(bool manualReset, bool initialState);
// Releases the event and its share of the multi-waits registered on it.
int DestroyEvent(EventHandle event);
// Signals the event: an auto-reset event wakes one waiter (a registered multi-wait first),
// a manual-reset event stays signalled and wakes every waiter.
int SetEvent(EventHandle event);
int ResetEvent(EventHandle event);
// 0 when the event is or becomes signalled (an auto-reset event is consumed); ETIMEDOUT when
// `milliseconds` ran out. 0 ms only tests, kWaitInfinite waits without limit.
int WaitForEvent(EventHandle event, std::uint64_t milliseconds);
// Waits for any (`waitAll` false) or all of `count` events. On success a wait-for-any sets
// `waitIndex` to the lowest index found signalled or the one that fired first; otherwise it is -1.
int WaitForMultipleEvents(const EventHandle* events, int count, bool waitAll, std::uint64_t milliseconds,
                          int& waitIndex);
int WaitForMultipleEvents(const EventHandle* events, int count, bool waitAll, std::uint64_t milliseconds);

// Owns an event: DestroyEvent when it goes.
struct EventDestroyer {
    void operator()(EventHandle event) const { DestroyEvent(event); }
};
using EventPtr = std::unique_ptr<Event, EventDestroyer>;
