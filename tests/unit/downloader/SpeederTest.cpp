/*
 * Tests Speeder's texts for percent, sizes, remaining time, elapsed time and speed, its entTick
 * signal about once a second, and update() called from many threads. TickLog connects to entTick
 * and counts ticks under a mutex. It keeps the percent and elapsed texts seen on the first tick
 * and wakes any thread in waitFor. Each tick test starts the speeder after setting lengths and
 * stops it before reading the log.
 */
#include "downloader/Speeder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using brannix::Speeder;
using namespace std::chrono_literals;

// Counts the ticks of a speeder and keeps the texts seen on the first one.
class TickLog {
public:
    // The handler captures `this`, so the connection is dropped at the start of the destructor. A
    // tick still arriving cannot then reach a mutex or condition variable that is being destroyed.
    explicit TickLog(Speeder& speeder)
        : m_connection(speeder.entTick.connect([this, &speeder] { onTick(speeder); }))
    {
    }
    ~TickLog() { m_connection.disconnect(); }

    int count() const { return m_count.load(); }
    bool waitFor(int ticks, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mt);
        // Returns false if the timeout passes with fewer ticks. onTick counts under the same
        // mutex, so no notify is lost between the check and the wait.
        return m_cv.wait_for(lock, timeout, [&] { return m_count.load() >= ticks; });
    }
    std::string firstPercent() const
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_firstPercent;
    }
    std::string firstElapsed() const
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_firstElapsed;
    }

private:
    void onTick(Speeder& speeder)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        if (m_count.load() == 0) {
            m_firstPercent = speeder.percent();
            m_firstElapsed = speeder.elapsed();
        }
        ++m_count;
        m_cv.notify_all();
    }

    mutable std::mutex m_mt;
    std::condition_variable m_cv;
    std::atomic<int> m_count{0};
    std::string m_firstPercent;
    std::string m_firstElapsed;
    boost::signals2::scoped_connection m_connection;
};

TEST(Speeder, TextsBeforeAnyByte)
{
    Speeder speeder;
    speeder.setLenSvr(1000);
    EXPECT_EQ(speeder.percent(), "0%");
    EXPECT_EQ(speeder.lenSend(), "0bytes");
    EXPECT_EQ(speeder.time(), "00:00:00");
    EXPECT_EQ(speeder.elapsed(), "00:00:00");
    EXPECT_EQ(speeder.speed(), "0byte/s");
}

TEST(Speeder, CompleteShowsExactlyAHundredPercent)
{
    Speeder speeder;
    // 1000 resumed plus 2000 received equals the 3000 on the server, so percent is the plain
    // "100%" with no decimals. lenSend shows all 3000 bytes: 3000 / 1024 = 2.93KB.
    speeder.setLenSvr(3000);
    speeder.setLenLoc(1000);
    speeder.update(2000);
    EXPECT_EQ(speeder.percent(), "100%");
    EXPECT_EQ(speeder.time(), "00:00:00");
    EXPECT_EQ(speeder.lenLoc(), 3000);
    EXPECT_EQ(speeder.lenSend(), "2.93KB");
}

TEST(Speeder, RemainingTimeIsAtLeastOneSecondWhileBytesRemain)
{
    Speeder speeder;
    speeder.setLenSvr(4000);
    speeder.setLenLoc(100);
    // Sleeping past one second gives the sample a full second of elapsed time.
    std::this_thread::sleep_for(1050ms);
    // One sample of 3000 bytes over three smoothing slots: 1000 bytes per second, 900 to go.
    speeder.update(3000);
    EXPECT_EQ(speeder.speed(), "1000.00bytes/s");
    // 900 bytes at 1000 bytes/s is 0.9 s, shown as one second rather than zero.
    EXPECT_EQ(speeder.time(), "00:00:01");
}

TEST(Speeder, FirstTickComesAtOnceWithTheResumedShare)
{
    Speeder speeder;
    TickLog log(speeder);
    speeder.setLenSvr(1000);
    // Half the file is already local, so the first tick, sent at start, reads 50.00% with no
    // elapsed time.
    speeder.setLenLoc(500);
    speeder.start();
    ASSERT_TRUE(log.waitFor(1, 5s));
    speeder.stop();
    EXPECT_EQ(log.firstPercent(), "50.00%");
    EXPECT_EQ(log.firstElapsed(), "00:00:00");
}

TEST(Speeder, TicksAboutOnceASecondAndNeverAfterStop)
{
    Speeder speeder;
    TickLog log(speeder);
    speeder.setLenSvr(1000);
    speeder.start();
    ASSERT_TRUE(log.waitFor(3, 10s));
    EXPECT_EQ(speeder.elapsed().substr(0, 7), "00:00:0");
    EXPECT_NE(speeder.elapsed(), "00:00:00");
    speeder.stop();
    const int ticks = log.count();
    // The wait is longer than one tick period, so an unchanged count shows that stop ends the
    // ticks.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(log.count(), ticks);
}

TEST(Speeder, CountsUpdatesFromManyThreadsWhileTicking)
{
    Speeder speeder;
    TickLog log(speeder);
    // A length of 2^30 keeps the download unfinished while 4 × 20000 updates of 3 bytes add 240000
    // bytes to the 500 resumed.
    speeder.setLenSvr(1 << 30);
    speeder.setLenLoc(500);
    speeder.start();
    constexpr int kThreads = 4;
    constexpr int kUpdates = 20000;
    {
        std::vector<std::thread> blocks;
        for (int t = 0; t < kThreads; ++t) {
            blocks.emplace_back([&] {
                for (int i = 0; i < kUpdates; ++i) speeder.update(3);
            });
        }
        for (auto& block : blocks) block.join();
    }
    speeder.stop();
    EXPECT_EQ(speeder.lenLoc(), 500 + 3LL * kThreads * kUpdates);
    EXPECT_GE(log.count(), 1);
}

}  // namespace
