#pragma once

#include <chrono>
#include <cstdint>

// The slowest pace a transfer may keep for long: one that moves fewer than `bytesPerSecond`
// bytes a second on average over `seconds` seconds is too slow. The watch starts again each time
// the transfer has moved a window's worth (bytesPerSecond x seconds), so a fast start does not
// excuse a later trickle. A floor of 0 bytes a second or a window of 0 seconds never fires.
class SpeedFloor {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::int64_t kBytesPerSecond = 1024;
    static constexpr int kSeconds = 60;

    // 1 KiB/s over the process-wide window.
    SpeedFloor();
    SpeedFloor(std::int64_t bytesPerSecond, int seconds);

    // The window of the floors made from now on in this process (60 s unless set); a value
    // below 1 is ignored.
    static void setProcessSeconds(int seconds);
    static int processSeconds();

    // Lowers the floor to `bytesPerSecond` when that is lower.
    void lowerTo(std::int64_t bytesPerSecond);
    // Starts watching a transfer at `now`, nothing moved yet.
    void start(Clock::time_point now);
    // True when a transfer that has moved `moved` bytes in all by `now` went below the floor for
    // a whole window; stays true once it was.
    bool tooSlow(std::int64_t moved, Clock::time_point now);
    bool fired() const { return m_fired; }

private:
    std::int64_t m_bytesPerSecond;
    int m_seconds;
    Clock::time_point m_since;
    std::int64_t m_movedBefore = 0;
    bool m_fired = false;
};
