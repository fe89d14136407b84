#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <boost/signals2/signal.hpp>

#include "core/util/SpeedCalculater.h"

namespace quorel {

// Turns the bytes sent by one upload into the texts of "post_process" and drives that event
// with a tick about once a second on a timer thread of its own.
class UperSpeeder {
public:
    UperSpeeder() = default;
    ~UperSpeeder();
    UperSpeeder(const UperSpeeder&) = delete;
    UperSpeeder& operator=(const UperSpeeder&) = delete;

    // Emitted on the timer thread: at once after start, then about once a second.
    boost::signals2::signal<void()> entTick;

    void setLenLoc(std::int64_t len) { m_lenLoc = len; }
    // Sets the confirmed byte count; the speed restarts at 0 from there.
    void setLenSvr(std::int64_t len);
    // Counts `n` more bytes handed to the network.
    void update(std::int64_t n);

    // "0%", "100%" or the share with two decimals, e.g. "50.00%".
    std::string percent() const;
    // e.g. "1.00MB/s"; "0byte/s" when nothing moves.
    std::string speed() const;
    // Remaining time as "hh:mm:ss"; at least one second while bytes remain.
    std::string time() const;
    // Bytes counted so far, e.g. "5.00MB"; "0bytes" before any.
    std::string lenSend() const;
    std::int64_t lenSvr() const { return m_lenSvr.load(); }

    // Starts the timer thread (stopping a running one first).
    void start();
    // Stops the timer thread and waits for it, so no tick follows the return.
    void stop();

private:
    void run();
    void calculateSpeed();

    std::atomic<std::int64_t> m_lenLoc{0};
    std::atomic<std::int64_t> m_lenSvr{0};
    std::atomic<std::int64_t> m_speed{0};
    // Shared by the upload thread (update) and the timer thread (tick).
    std::mutex m_speederMt;
    SpeedCalculater m_speeder;

    std::mutex m_timerMt;
    std::condition_variable m_timerCv;
    bool m_stopRequested = false;
    std::thread m_worker;
};

}  // namespace quorel
