#include "core/threading/Event.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

// Lock order: an event's Mutex, then a multi-wait's Mutex. A thread holds at most one
// multi-wait Mutex at a time and takes no event Mutex while it holds one.

namespace {

using WallClock = std::chrono::system_clock;
using Deadline = std::optional<WallClock::time_point>;

// The wall-clock time `milliseconds` from now; none for a wait without limit (kWaitInfinite,
// or a span past the clock's range).
Deadline deadlineAfter(std::uint64_t milliseconds)
{
    const WallClock::time_point now = WallClock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::time_point::max() - now);
    if (milliseconds == kWaitInfinite || milliseconds >= static_cast<std::uint64_t>(room.count())) {
        return std::nullopt;
    }
    return now + std::chrono::milliseconds(milliseconds);
}

// Waits on `cv` until `done()` holds or the deadline passes; false on time-out.
template <typename Done>
bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const Deadline& deadline, Done done)
{
    if (!deadline) {
        cv.wait(lock, done);
        return true;
    }
    return cv.wait_until(lock, *deadline, done);
}

// Tests a locked event without waiting; a signalled auto-reset event is consumed.
bool takeSignal(Event& event)
{
    if (!event.State) {
        return false;
    }
    if (event.AutoReset) {
        event.State = false;
    }
    return true;
}

// Whether a locked multi-wait has got what it waits for.
bool isSatisfied(const MultiWait& wait)
{
    return wait.WaitAll ? wait.Status == 0 : wait.Status != -1;
}

// Whether a locked multi-wait can still take a signal.
bool isWaiting(const MultiWait& wait)
{
    return wait.StillWaiting && !isSatisfied(wait);
}

// Counts the signal of event `index` into a locked multi-wait.
void countSignal(MultiWait& wait, int index)
{
    if (wait.WaitAll) {
        --wait.Status;
    } else {
        wait.Status = index;
    }
}

// Hands a signal to a registered multi-wait and wakes it; false when it no longer waits.
bool handSignal(const WaitRegistration& registration)
{
    MultiWait& wait = *registration.wait;
    std::lock_guard<std::mutex> lock(wait.Mutex);
    if (!isWaiting(wait)) {
        return false;
    }
    countSignal(wait, registration.index);
    wait.CVariable.notify_one();
    return true;
}

// Gives the signal of a locked auto-reset event to the oldest registered multi-wait that still
// waits, dropping the registrations up to it; false when no one took it.
bool handToOneWait(Event& event)
{
    while (!event.RegisteredWaits.empty()) {
        const WaitRegistration registration = std::move(event.RegisteredWaits.front());
        event.RegisteredWaits.pop_front();
        if (handSignal(registration)) {
            return true;
        }
    }
    return false;
}

// Signals every multi-wait registered on a locked manual-reset event and drops them all.
void handToAllWaits(Event& event)
{
    for (const WaitRegistration& registration : event.RegisteredWaits) {
        handSignal(registration);
    }
    event.RegisteredWaits.clear();
}

// Drops the registrations of multi-waits whose call has returned.
void dropFinishedWaits(Event& event)
{
    auto finished = [](const WaitRegistration& registration) {
        std::lock_guard<std::mutex> lock(registration.wait->Mutex);
        return !registration.wait->StillWaiting;
    };
    auto& waits = event.RegisteredWaits;
    waits.erase(std::remove_if(waits.begin(), waits.end(), finished), waits.end());
}

// Tests event `index` of a multi-wait without waiting: a signalled event counts at once, any
// other gets the wait registered so that its SetEvent hands the signal over. Returns whether
// the wait is now satisfied (a wait-for-any looks no further).
bool testOrRegister(Event& event, const std::shared_ptr<MultiWait>& wait, int index)
{
    std::lock_guard<std::mutex> eventLock(event.Mutex);
    dropFinishedWaits(event);
    std::lock_guard<std::mutex> waitLock(wait->Mutex);
    if (isSatisfied(*wait)) {
        return true;
    }
    if (takeSignal(event)) {
        countSignal(*wait, index);
    } else {
        event.RegisteredWaits.push_back({wait, index});
    }
    return isSatisfied(*wait);
}

}  // namespace

EventHandle CreateEvent(bool manualReset, bool initialState)
{
    return new Event(!manualReset, initialState);
}

int DestroyEvent(EventHandle event)
{
    delete event;
    return 0;
}

int SetEvent(EventHandle event)
{
    std::unique_lock<std::mutex> lock(event->Mutex);
    event->State = true;
    if (event->AutoReset) {
        if (handToOneWait(*event)) {
            event->State = false;
            return 0;
        }
        lock.unlock();
        event->CVariable.notify_one();
        return 0;
    }
    handToAllWaits(*event);
    lock.unlock();
    event->CVariable.notify_all();
    return 0;
}

int ResetEvent(EventHandle event)
{
    std::lock_guard<std::mutex> lock(event->Mutex);
    event->State = false;
    return 0;
}

int WaitForEvent(EventHandle event, std::uint64_t milliseconds)
{
    std::unique_lock<std::mutex> lock(event->Mutex, std::defer_lock);
    if (milliseconds == 0) {
        if (!lock.try_lock()) {
            return ETIMEDOUT;
        }
    } else {
        lock.lock();
    }
    if (takeSignal(*event)) {
        return 0;
    }
    if (milliseconds == 0 ||
        !waitUntil(event->CVariable, lock, deadlineAfter(milliseconds), [event] { return event->State; })) {
        return ETIMEDOUT;
    }
    takeSignal(*event);
    return 0;
}

int WaitForMultipleEvents(const EventHandle* events, int count, bool waitAll, std::uint64_t milliseconds,
                          int& waitIndex)
{
    auto wait = std::make_shared<MultiWait>();
    wait->WaitAll = waitAll;
    wait->Status = waitAll ? count : -1;
    waitIndex = -1;

    for (int index = 0; index < count; ++index) {
        if (testOrRegister(*events[index], wait, index)) {
            break;
        }
    }

    std::unique_lock<std::mutex> lock(wait->Mutex);
    const bool satisfied =
        isSatisfied(*wait) ||
        (milliseconds != 0 &&
         waitUntil(wait->CVariable, lock, deadlineAfter(milliseconds), [&wait] { return isSatisfied(*wait); }));
    wait->StillWaiting = false;
    if (satisfied && !waitAll) {
        waitIndex = wait->Status;
    }
    return satisfied ? 0 : ETIMEDOUT;
}

int WaitForMultipleEvents(const EventHandle* events, int count, bool waitAll, std::uint64_t milliseconds)
{
    int waitIndex = -1;
    return WaitForMultipleEvents(events, count, waitAll, milliseconds, waitIndex);
}
