/*
 * Checks RetryPolicy. The wait before each retry doubles from the shortest up to a cap, and the
 * retry count is clamped to 0..kMaxRetries. run calls a try function until it returns Done or
 * Final, the retries run out, or a shared stop flag is set. transient sorts a libcurl code plus
 * HTTP status into retryable or not. Tests use millisecond waits, tables of outcomes and a stopper
 * thread.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/http/RetryPolicy.h"

namespace {

using namespace std::chrono_literals;
using Try = RetryPolicy::Try;

TEST(RetryPolicy, WaitsDoubleUpToTheLongest)
{
    const RetryPolicy policy(10, 250ms, 4000ms);
    // Retry n waits 250 ms times 2^(n-1): retry 5 reaches 4000 ms, and retries 6 and 7 stay at
    // that cap.
    const std::vector<RetryPolicy::Wait> expected{250ms, 500ms, 1000ms, 2000ms, 4000ms, 4000ms, 4000ms};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(policy.waitBefore(static_cast<int>(i) + 1), expected[i]) << "retry " << i + 1;
}

TEST(RetryPolicy, RetriesAreKeptWithinBounds)
{
    // A negative count becomes 0 and a count above the limit becomes kMaxRetries.
    EXPECT_EQ(RetryPolicy(-3).retries(), 0);
    EXPECT_EQ(RetryPolicy(1000).retries(), RetryPolicy::kMaxRetries);
}

// How many tries run for a sequence of outcomes, and how the last ended.
TEST(RetryPolicy, RetriesOnlyTransientFailuresAndAtMostItsCount)
{
    struct Case {
        const char* what;
        int retries;
        std::vector<Try> outcomes;  // of the tries in turn
        int tries;
        Try last;
    };
    // With r retries at most r+1 tries run, and a Final outcome ends the run at once. In the
    // two-retry case the third Transient is returned as last, and the Done after it is never
    // reached.
    const Case cases[] = {
        {"done at once", 3, {Try::Done}, 1, Try::Done},
        {"transient, then done", 3, {Try::Transient, Try::Transient, Try::Done}, 3, Try::Done},
        {"final failure is not retried", 3, {Try::Final}, 1, Try::Final},
        {"transient, then final", 3, {Try::Transient, Try::Final}, 2, Try::Final},
        {"retries used up", 2, {Try::Transient, Try::Transient, Try::Transient, Try::Done}, 3, Try::Transient},
        {"no retries", 0, {Try::Transient, Try::Done}, 1, Try::Transient},
    };
    std::atomic_bool stop{false};
    for (const Case& c : cases) {
        const RetryPolicy policy(c.retries, 1ms, 2ms);
        int tries = 0;
        std::vector<int> notices;
        // The try lambda walks the outcome list in order. The notice callback fires once before
        // each retry, so the number of notices is tries minus one.
        const Try last = policy.run([&] { return c.outcomes[static_cast<std::size_t>(tries++)]; }, stop,
                                    [&](int retry, RetryPolicy::Wait) { notices.push_back(retry); });
        EXPECT_EQ(tries, c.tries) << c.what;
        EXPECT_EQ(last, c.last) << c.what;
        EXPECT_EQ(notices.size(), static_cast<std::size_t>(c.tries - 1)) << c.what;
    }
}

TEST(RetryPolicy, StopEndsTheWaitAndTheTries)
{
    // Waits of 10 s would delay the second try. The flag set after 50 ms ends the first wait, so
    // run returns the first Transient after one try, well under 5 s.
    const RetryPolicy policy(5, 10s, 10s);
    std::atomic_bool stop{false};
    int tries = 0;
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const Try last = policy.run([&] { ++tries; return Try::Transient; }, stop);
    stopper.join();
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(last, Try::Transient);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(RetryPolicy, TransientFailuresAreTheCurableOnes)
{
    struct Case {
        unsigned curlCode;
        long status;
        bool transient;
    };
    // Statuses 500 and 503 count as transient, as do connect, send, receive, partial-file,
    // empty-reply and timeout errors. Success, 404, 416, proxy failures, a callback abort and
    // local read or write errors do not.
    const Case cases[] = {
        {CURLE_OK, 200, false},
        {CURLE_OK, 404, false},
        {CURLE_OK, 416, false},
        {CURLE_OK, 500, true},
        {CURLE_OK, 503, true},
        {CURLE_COULDNT_CONNECT, 0, true},
        {CURLE_SEND_ERROR, 0, true},
        {CURLE_RECV_ERROR, 0, true},
        {CURLE_PARTIAL_FILE, 206, true},
        {CURLE_GOT_NOTHING, 0, true},
        {CURLE_OPERATION_TIMEDOUT, 0, true},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, false},
        {CURLE_PROXY, 0, false},
        {CURLE_ABORTED_BY_CALLBACK, 0, false},
        {CURLE_READ_ERROR, 0, false},
        {CURLE_WRITE_ERROR, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RetryPolicy::transient(c.curlCode, c.status), c.transient) << "curl " << c.curlCode << " status " << c.status;
}

}  // namespace
