#pragma once

#include <array>

// Transfer speed in bytes per second, smoothed over the last three samples of at least
// one second each. Not locked: concurrent callers may each take a sample.
class SpeedCalculater {
public:
    virtual ~SpeedCalculater() = default;

    // Restarts the clock at byte count len with every sample (and the last speed) set to speed.
    void all(const long long& len, const long long& speed);
    // The speed once the byte count has reached len; samples at most once per second.
    long long Calculate(const long long& len);

private:
    static constexpr int kSampleCount = 3;
    static constexpr long long kSampleIntervalMs = 1000;

    void restart(const long long& len, const long long& speed);

    int m_speedCount = 0;
    long long m_lenSvrPrev = 0;
    long long m_lastSpeed = 0;
    std::array<long long, kSampleCount> m_speeds{};
    long long m_TimerStart = 0;
    long long m_TimeEnd = 0;
};
