/*
 * Repeats an attempt while it reports a transient failure, up to a count clamped to
 * 0..kMaxRetries. Between tries it waits with a doubling delay capped at the longest wait, and it
 * gives up at once when the stop flag is raised. transient classifies libcurl codes and HTTP
 * statuses for callers that build an attempt's result.
 */
#include "core/http/RetryPolicy.h"

#include <algorithm>
#include <thread>

#include <curl/curl.h>

namespace {

// Stop flags are polled this often during a wait.
constexpr RetryPolicy::Wait kStopPoll{20};

}  // namespace

RetryPolicy::RetryPolicy(int retries, Wait firstWait, Wait longestWait)
    : m_retries(std::clamp(retries, 0, kMaxRetries)), m_firstWait(firstWait), m_longestWait(longestWait)
{
}

RetryPolicy::Wait RetryPolicy::waitBefore(int retry) const
{
    Wait wait = m_firstWait;
    // Doubling starts at the second retry. With firstWait 500 ms and longestWait 4 s, retries 1 to
    // 5 wait 500 ms, 1 s, 2 s, 4 s and 4 s. Stopping once the cap is reached keeps the duration
    // from growing further.
    for (int i = 1; i < retry && wait < m_longestWait; ++i) wait *= 2;
    return std::min(wait, m_longestWait);
}

RetryPolicy::Try RetryPolicy::run(const std::function<Try()>& attempt, const std::atomic_bool& stop,
                                  const RetryNotice& notice) const
{
    Try outcome = attempt();
    // The first attempt always runs; a stop seen before a retry leaves the last outcome, still
    // Transient, as the result.
    for (int retry = 1; outcome == Try::Transient && retry <= m_retries && !stop.load(); ++retry) {
        const Wait wait = waitBefore(retry);
        if (notice) notice(retry, wait);
        // A stop raised during the wait breaks out without another attempt.
        if (!pause(wait, stop)) break;
        outcome = attempt();
    }
    return outcome;
}

bool RetryPolicy::transient(unsigned curlCode, long status)
{
    switch (curlCode) {
    // A transfer that succeeded counts as transient only for a 5xx status; 4xx and all other
    // statuses are final.
    case CURLE_OK: return status >= 500 && status <= 599;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return true;
    default: return false;
    }
}

bool RetryPolicy::pause(Wait wait, const std::atomic_bool& stop)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        // Sleeps in slices of at most 20 ms so that a stop is seen within that time, and never
        // sleeps past the deadline.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kStopPoll, until - now));
    }
    return false;
}
