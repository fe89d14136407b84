#pragma once

#include <cstdint>
#include <string>

#include <boost/signals2/signal.hpp>

#include "core/threading/TickTimer.h"
#include "core/util/TransferProgress.h"

namespace brannix {

// Counts the bytes of one download, smooths its speed and drives "down_process" with a tick
// about once a second from a timer thread of its own.
class Speeder {
public:
    // Raised on the timer thread: at once after start, then about once a second.
    boost::signals2::signal<void()> entTick;

    // Bytes already present (resumed ones included); the average restarts from there.
    void setLenLoc(std::int64_t len) { m_progress.restart(len); }
    void setLenSvr(std::int64_t len) { m_progress.setTotal(len); }
    // Counts `n` more bytes received; safe from any number of block threads at once.
    void update(std::int64_t n) { m_progress.add(n); }

    // "0%", "100%" or the share with two decimals, e.g. "50.00%".
    std::string percent() const { return m_progress.percent(); }
    // e.g. "1.00MB/s".
    std::string speed() const { return m_progress.speed(); }
    // Remaining time as "hh:mm:ss"; at least one second while bytes remain.
    std::string time() const { return m_progress.remaining(); }
    // Time since start() as "hh:mm:ss".
    std::string elapsed() const;
    // Bytes present, e.g. "5.00MB"; "0bytes" before any.
    std::string lenSend() const { return m_progress.doneText(); }
    std::int64_t lenLoc() const { return m_progress.done(); }

    // Starts the timer thread (stopping a running one first).
    void start();
    // Wakes the timer and waits for it: no tick follows the return. Must not be called from a
    // tick handler.
    void stop() { m_timer.stop(); }

private:
    TransferProgress m_progress;
    // Declared last: stopped (joined) before the counters it reads go.
    TickTimer m_timer;
};

}  // namespace brannix
