#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace engine {

// Saves a running job's progress at most once a period, so that a crash loses at most that
// much of it. The save function writes everything since its last successful save, all or
// nothing: when it fails it writes nothing, keeps what it had to write, and the next save writes
// it. A failed save waits for the next period like any other. Saves never overlap.
class PeriodicSave {
public:
    // `save` returns false when it wrote nothing. A period of 0 or less saves at every tick.
    PeriodicSave(std::chrono::milliseconds period, std::function<bool()> save);
    PeriodicSave(const PeriodicSave&) = delete;
    PeriodicSave& operator=(const PeriodicSave&) = delete;

    // Saves when the period has passed since the last save (the first tick always saves).
    void tick();
    // Saves now whatever the period (the final save, once the job's ticks have stopped); false
    // when nothing was written.
    bool saveNow();

private:
    using Clock = std::chrono::steady_clock;

    const std::chrono::milliseconds m_period;
    const std::function<bool()> m_save;
    std::mutex m_mt;
    bool m_saved = false;
    Clock::time_point m_last;
};

}  // namespace engine
