#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/util/SpeedCalculater.h"

// The bytes one transfer has done against its total, their smoothed speed and the progress
// texts shown to the page. Counting may come from several threads while another reads the texts.
class TransferProgress {
public:
    // What the remaining time shows once more bytes were counted than the total: nothing left
    // ("00:00:00"), or one second, as while bytes remain.
    enum class Overrun { Finished, OneSecond };

    explicit TransferProgress(Overrun overrun = Overrun::Finished) : m_overrun(overrun) {}

    // Bytes already done before this run; the speed starts again at 0 from there.
    void restart(std::int64_t done);
    void setTotal(std::int64_t total) { m_total = total; }
    // Counts `n` more bytes and updates the speed.
    void add(std::int64_t n);
    // Updates the speed from the bytes done so far (a timer tick while nothing moves).
    void refreshSpeed();

    std::int64_t done() const { return m_done.load(); }
    std::int64_t total() const { return m_total.load(); }
    // "0%", "100%" or the share with two decimals, e.g. "50.00%".
    std::string percent() const;
    // e.g. "1.00MB/s"; "0byte/s" when nothing moves.
    std::string speed() const;
    // Remaining time as "hh:mm:ss"; at least one second while bytes remain.
    std::string remaining() const;
    // e.g. "5.00MB"; "0bytes" before any.
    std::string doneText() const;

private:
    Overrun m_overrun;
    std::atomic<std::int64_t> m_done{0};
    std::atomic<std::int64_t> m_total{0};
    std::atomic<std::int64_t> m_speed{0};
    std::mutex m_calculatorMt;
    SpeedCalculater m_calculator;
};
