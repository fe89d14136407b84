#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/signals2/signal.hpp>

#include "core/util/SpeedCalculater.h"

namespace brannix {

// Counts the bytes of one download, smooths its speed and drives "down_process" with a tick
// about once a second from a timer thread of its own.
class Speeder {
public:
    Speeder() = default;
    ~Speeder();
    Speeder(const Speeder&) = delete;
    Speeder& operator=(const Speeder&) = delete;

    // Raised on the timer thread: at once after start, then about once a second.
    boost::signals2::signal<void()> entTick;

    // Bytes already present (resumed ones included); the average restarts from there.
    void setLenLoc(std::int64_t len);
    void setLenSvr(std::int64_t len) { m_lenSvr = len; }
    // A second stop flag of the owner, read by the next start(): once set, the timer ends
    // within a second.
    void setStopBiz(std::shared_ptr<std::atomic<bool>> flag);
    // Counts `n` more bytes received; safe from any number of block threads at once.
    void update(std::int64_t n);

    // "0%", "100%" or the share with two decimals, e.g. "50.00%".
    std::string percent() const;
    // e.g. "1.00MB/s".
    std::string speed() const;
    // Remaining time as "hh:mm:ss"; at least one second while bytes remain.
    std::string time() const;
    // Time since start() as "hh:mm:ss".
    std::string elapsed() const;
    // Bytes present, e.g. "5.00MB"; "0bytes" before any.
    std::string lenSend() const;
    std::int64_t lenLoc() const { return m_lenLoc.load(); }

    // Starts the timer thread with a fresh stop flag (stopping a running one first).
    void start();
    // Sets the stop flag, wakes the timer and waits for it: no tick follows the return.
    // Must not be called from a tick handler.
    void stop();

private:
    void run(std::shared_ptr<std::atomic<bool>> stoped, std::shared_ptr<std::atomic<bool>> stopedBiz);
    void tick(std::uint64_t now, std::chrono::steady_clock::time_point begin);
    void calculateSpeed();

    std::atomic<std::int64_t> m_lenLoc{0};
    std::atomic<std::int64_t> m_lenSvr{0};
    std::atomic<std::int64_t> m_speed{0};
    // Shared by the block threads (update) and the timer thread (tick).
    std::mutex m_speederMt;
    SpeedCalculater m_speeder;
    std::atomic<std::int64_t> m_elapsedSeconds{0};
    std::atomic<std::uint64_t> m_timePrev{0};

    // Guards the stop flags' changes so that the sleeping timer cannot miss a stop.
    std::mutex m_timerMt;
    std::condition_variable m_timerCv;
    std::shared_ptr<std::atomic<bool>> m_stoped;
    std::shared_ptr<std::atomic<bool>> m_stopedBiz;
    std::thread m_worker;
};

}  // namespace brannix
