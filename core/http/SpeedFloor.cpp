/*
 * Each floor copies the process-wide window when it is built. tooSlow takes cumulative byte
 * counts, starts its window again whenever a window's worth of bytes has moved, and latches once a
 * whole window passes without that much moving.
 */
#include "core/http/SpeedFloor.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int> g_processSeconds{SpeedFloor::kSeconds};

}  // namespace

SpeedFloor::SpeedFloor() : SpeedFloor(kBytesPerSecond, processSeconds()) {}

SpeedFloor::SpeedFloor(std::int64_t bytesPerSecond, int seconds)
    : m_bytesPerSecond(std::max<std::int64_t>(0, bytesPerSecond)), m_seconds(std::max(0, seconds)), m_since(Clock::now())
{
}

void SpeedFloor::setProcessSeconds(int seconds)
{
    if (seconds >= 1)
        g_processSeconds = seconds;
}

int SpeedFloor::processSeconds()
{
    return g_processSeconds;
}

void SpeedFloor::lowerTo(std::int64_t bytesPerSecond)
{
    // This can only lower the floor: from 1024, lowerTo(2048) keeps 1024, and lowerTo(-5) gives 0,
    // which turns the floor off.
    m_bytesPerSecond = std::clamp<std::int64_t>(bytesPerSecond, 0, m_bytesPerSecond);
}

void SpeedFloor::start(Clock::time_point now)
{
    m_since = now;
    m_movedBefore = 0;
    m_fired = false;
}

bool SpeedFloor::tooSlow(std::int64_t moved, Clock::time_point now)
{
    if (m_fired)
        return true;
    if (m_bytesPerSecond == 0 || m_seconds == 0)
        return false;
    // With 1024 B/s over 60 s, moving 61440 bytes since the last restart starts the watch again.
    if (moved - m_movedBefore >= m_bytesPerSecond * m_seconds) {
        m_since = now;
        m_movedBefore = moved;
        return false;
    }
    m_fired = now - m_since >= std::chrono::seconds(m_seconds);
    return m_fired;
}
