#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/threading/TickTimer.h"
#include "core/util/SpeedCalculater.h"
#include "engine/Events.h"

namespace engine {

class PeriodicSave;

// The progress of one transfer: bytes done against the bytes of the whole item, their speed
// smoothed over the last seconds, the time left, the texts the page shows for them, and the
// tick that reports them about once a second from a timer thread of its own. Bytes may be
// counted from any number of threads while the tick reads the texts.
class Progress {
public:
    // What the time left shows once more bytes were counted than the total (an upload resends a
    // block from its start): nothing left ("00:00:00"), or one second, as while bytes remain.
    enum class Overrun { Finished, OneSecond };

    explicit Progress(Overrun overrun = Overrun::Finished) : m_overrun(overrun) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The bytes of the whole item.
    void setBytesTotal(std::int64_t total) { m_total = total; }
    // Bytes already done before this run (resumed ones); the speed starts again at 0 from there.
    void restartAt(std::int64_t bytesDone);
    // Counts `n` more bytes done and updates the speed; returns the bytes done with them.
    std::int64_t add(std::int64_t n);

    std::int64_t bytesDone() const { return m_done.load(); }
    std::int64_t bytesTotal() const { return m_total.load(); }
    // "0%", "100%" or the share with two decimals, e.g. "50.00%".
    std::string percentText() const;
    // e.g. "1.00MB/s"; "0byte/s" when nothing moves.
    std::string speedText() const;
    // Time left as "hh:mm:ss"; at least one second while bytes remain.
    std::string timeLeftText() const;
    // Bytes done, e.g. "5.00MB"; "0bytes" before any.
    std::string bytesDoneText() const;
    // Time from start() to the last tick as "hh:mm:ss".
    std::string elapsedText() const;
    // The texts a progress event carries: share, time left, speed and bytes done.
    Events::Tick tick() const;

    // Starts the tick (stopping a running one first): `onTick` runs on the timer thread at once,
    // then about once a second, each time after the speed was brought up to date.
    void start(std::function<void()> onTick);
    // The tick of a job that saves its state: `report` at every tick, then a tick of `saves`.
    // The tick holds the saves, so they live as long as the timer.
    void start(std::function<void()> report, std::shared_ptr<PeriodicSave> saves);
    // Wakes the timer and waits for it: no tick follows the return. Must not be called from a tick.
    void stop() { m_timer.stop(); }

private:
    // Updates the speed from the bytes done so far (a tick while nothing moves).
    void refreshSpeed();

    const Overrun m_overrun;
    std::atomic<std::int64_t> m_done{0};
    std::atomic<std::int64_t> m_total{0};
    std::atomic<std::int64_t> m_speed{0};
    std::mutex m_calculatorMt;
    SpeedCalculater m_calculator;
    // Declared last: stopped (joined) before the counters it reads go.
    TickTimer m_timer;
};

}  // namespace engine
