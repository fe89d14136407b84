#pragma once

#include <cstdint>
#include <string>

#include <boost/signals2/signal.hpp>

#include "core/threading/TickTimer.h"
#include "core/util/TransferProgress.h"

namespace quorel {

// Turns the bytes sent by one upload into the texts of "post_process" and drives that event
// with a tick about once a second on a timer thread of its own.
class UperSpeeder {
public:
    // Emitted on the timer thread: at once after start, then about once a second.
    boost::signals2::signal<void()> entTick;

    // The size of the file.
    void setLenLoc(std::int64_t len) { m_progress.setTotal(len); }
    // Sets the confirmed byte count; the speed restarts at 0 from there.
    void setLenSvr(std::int64_t len) { m_progress.restart(len); }
    // Counts `n` more bytes handed to the network.
    void update(std::int64_t n) { m_progress.add(n); }

    // "0%", "100%" or the share with two decimals, e.g. "50.00%".
    std::string percent() const { return m_progress.percent(); }
    // e.g. "1.00MB/s"; "0byte/s" when nothing moves.
    std::string speed() const { return m_progress.speed(); }
    // Remaining time as "hh:mm:ss"; at least one second while bytes remain.
    std::string time() const { return m_progress.remaining(); }
    // Bytes counted so far, e.g. "5.00MB"; "0bytes" before any.
    std::string lenSend() const { return m_progress.doneText(); }
    std::int64_t lenSvr() const { return m_progress.done(); }

    // Starts the timer thread (stopping a running one first).
    void start();
    // Stops the timer thread and waits for it, so no tick follows the return.
    void stop() { m_timer.stop(); }

private:
    TransferProgress m_progress{TransferProgress::Overrun::OneSecond};
    // Declared last: stopped (joined) before the counters it reads go.
    TickTimer m_timer;
};

}  // namespace quorel
