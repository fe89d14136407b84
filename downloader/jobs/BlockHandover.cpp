#include "downloader/jobs/BlockHandover.h"

namespace brannix {

namespace {

// How many waits for a first byte before its block's end the other lane asks for its next
// block: one for the request to reach the server and its answer to come back, one more for
// the resend of a segment lost near the block's end on a lossy link.
constexpr double kLeadRoundTrips = 2.0;

}  // namespace

void BlockHandover::claim(int lane)
{
    const int other = 1 - lane;
    std::unique_lock<std::mutex> lock(m_mt);
    m_changed.wait(lock, [&] { return !m_busy[other] || m_released[other]; });
    m_busy[lane] = true;
    m_released[lane] = false;
    m_pace[lane] = Pace();
    m_pace[lane].asked = Clock::now();
}

void BlockHandover::received(int lane, std::int64_t n, std::int64_t remaining)
{
    Pace& pace = m_pace[lane];
    if (pace.handedOver) return;
    const Clock::time_point now = Clock::now();
    if (!pace.hadByte) {
        pace.hadByte = true;
        pace.firstByte = now;
        return;
    }
    pace.bytesSinceFirst += n;
    if (!nearEnd(pace, now, remaining)) return;
    pace.handedOver = true;
    release(lane);
}

// The rate is taken over at least one wait for a first byte, so that the burst of the first
// chunks does not read as a fast link.
bool BlockHandover::nearEnd(const Pace& pace, Clock::time_point now, std::int64_t remaining)
{
    const auto roundTrip = std::chrono::duration<double>(pace.firstByte - pace.asked).count();
    const auto arriving = std::chrono::duration<double>(now - pace.firstByte).count();
    if (arriving <= 0 || arriving < roundTrip) return false;
    const double rate = static_cast<double>(pace.bytesSinceFirst) / arriving;
    return static_cast<double>(remaining) <= rate * roundTrip * kLeadRoundTrips;
}

void BlockHandover::release(int lane)
{
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_released[lane] = true;
    }
    m_changed.notify_all();
}

void BlockHandover::finished(int lane)
{
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_busy[lane] = false;
        m_released[lane] = false;
    }
    m_changed.notify_all();
}

}  // namespace brannix
