#include "core/util/SpeedCalculater.h"

#include <numeric>

#include "core/util/DateTime.h"

namespace {

long long now()
{
    return static_cast<long long>(Vantor::System::DateTime::getTickCount());
}

}  // namespace

void SpeedCalculater::all(const long long& len, const long long& speed)
{
    restart(len, speed);
}

void SpeedCalculater::restart(const long long& len, const long long& speed)
{
    m_speedCount = 0;
    m_lenSvrPrev = len;
    m_lastSpeed = speed;
    m_speeds.fill(speed);
    m_TimerStart = m_TimeEnd = now();
}

long long SpeedCalculater::Calculate(const long long& len)
{
    m_TimeEnd = now();
    if (m_TimeEnd - m_TimerStart < kSampleIntervalMs)
        return m_lastSpeed;

    m_TimerStart = m_TimeEnd;
    m_speeds[m_speedCount % kSampleCount] = len - m_lenSvrPrev;
    ++m_speedCount;
    m_lenSvrPrev = len;

    const long long sum = std::accumulate(m_speeds.begin(), m_speeds.end(), 0LL);
    m_lastSpeed = sum > 0 ? sum / kSampleCount : 0;
    return m_lastSpeed;
}
