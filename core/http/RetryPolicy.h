#pragma once

#include <atomic>
#include <chrono>
#include <functional>

// How a failed block request is tried again: at most `retries` more times, waiting before each
// new try twice as long as before (from `firstWait`, at most `longestWait`), as resumable
// uploaders and segmented downloaders do. Only failures that a new try may cure are retried:
// a connection that failed, was reset or stalled, a 5xx answer, a body of the wrong length.
// With 0 retries (the default) every failure is final.
class RetryPolicy {
public:
    using Wait = std::chrono::milliseconds;

    // How one try ended.
    enum class Try { Done, Transient, Final };
    // Told before each new try: which retry it is (from 1) and how long the wait before it is.
    using RetryNotice = std::function<void(int retry, Wait wait)>;

    static constexpr int kMaxRetries = 10;
    static constexpr Wait kFirstWait{250};
    static constexpr Wait kLongestWait{4000};

    explicit RetryPolicy(int retries = 0, Wait firstWait = kFirstWait, Wait longestWait = kLongestWait);

    int retries() const { return m_retries; }
    // The wait before retry `retry` (from 1).
    Wait waitBefore(int retry) const;

    // Runs `attempt` until it is done, fails for good, the retries are used up or `stop` is
    // set; returns how the last try ended.
    Try run(const std::function<Try()>& attempt, const std::atomic_bool& stop, const RetryNotice& notice = {}) const;

    // Whether a libcurl result (`curlCode`, 0 for none) with HTTP status `status` (0 for none)
    // may pass on a new try.
    static bool transient(unsigned curlCode, long status);

private:
    // Sleeps `wait`, waking early when `stop` is set; false when stopped.
    static bool pause(Wait wait, const std::atomic_bool& stop);

    int m_retries;
    Wait m_firstWait;
    Wait m_longestWait;
};
