#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Calls its owner about once a second on a thread of its own: at once after start, then a
// second after each call, until stopped. stop() wakes the thread and waits for it, so no call
// follows its return; it must not be called from the callback. An exception that leaves the
// callback ends the ticking and is logged (ThreadBody).
class TickTimer {
public:
    TickTimer() = default;
    ~TickTimer();
    TickTimer(const TickTimer&) = delete;
    TickTimer& operator=(const TickTimer&) = delete;

    // Starts ticking (stopping a running timer first).
    void start(std::function<void()> onTick);
    void stop();
    // Whole seconds from start to the last tick.
    std::int64_t elapsedSeconds() const { return m_elapsedSeconds.load(); }

private:
    void run(const std::function<void()>& onTick);
    bool stopRequested();
    // Waits up to `wait` for stop(); true when it came.
    bool stopRequestedWithin(std::chrono::seconds wait);

    std::mutex m_mt;
    std::condition_variable m_cv;
    bool m_stopRequested = false;
    std::atomic<std::int64_t> m_elapsedSeconds{0};
    std::thread m_thread;
};
