/*
 * Tests engine::Progress: byte counts set by setBytesTotal, restartAt and add, the texts made from
 * them, and a ticker that start runs about once a second until stop. Speed is sampled once a
 * second, so speed and time-left tests first sleep just past a second; restartAt clears the
 * sampled speed. start may take a PeriodicSave, which the ticker saves on the first tick and then
 * once a period. TickLog counts ticks from the callback, keeps the texts of the first one, and
 * lets tests wait for a given count.
 */
#include "engine/Progress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/PeriodicSave.h"

namespace {

using engine::Progress;
using namespace std::chrono_literals;

// Byte texts divide by 1024: 5 * kMiB shows as 5.00MB and 3000 bytes as 2.93KB, while 1000 bytes
// stays 1000.00bytes.
const std::int64_t kMiB = 1048576;

// Just over the one-second sampling interval of the speed.
void waitForNextSample()
{
    std::this_thread::sleep_for(1050ms);
}

// Counts the ticks of a progress and keeps the texts seen on the first one.
class TickLog {
public:
    explicit TickLog(Progress& progress) : m_progress(progress) {}

    void start()
    {
        m_progress.start([this] { onTick(); });
    }
    // The tick of a job that saves: each save is counted in `saves`.
    void startSaving(std::chrono::milliseconds period, std::atomic<int>& saves)
    {
        // The callback only counts the save and reports success, so saves tells how often the
        // ticker saved.
        m_progress.start([this] { onTick(); }, std::make_shared<engine::PeriodicSave>(period, [&saves] {
                             ++saves;
                             return true;
                         }));
    }
    int count() const { return m_count.load(); }
    // Waits on m_cv, which onTick notifies after each count; returns false if the count is still
    // short at the timeout.
    bool waitFor(int ticks, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mt);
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
    void onTick()
    {
        std::lock_guard<std::mutex> lock(m_mt);
        // Texts are read only on the first tick and under m_mt, so the getters see both set
        // together.
        if (m_count.load() == 0) {
            m_firstPercent = m_progress.percentText();
            m_firstElapsed = m_progress.elapsedText();
        }
        ++m_count;
        m_cv.notify_all();
    }

    Progress& m_progress;
    mutable std::mutex m_mt;
    std::condition_variable m_cv;
    std::atomic<int> m_count{0};
    std::string m_firstPercent;
    std::string m_firstElapsed;
};

// The texts of counts that need no time to pass.
TEST(Progress, TextsOfTheCounts)
{
    struct Case {
        const char* name;
        Progress::Overrun overrun;
        std::int64_t total;
        std::int64_t resumed;
        std::int64_t added;
        std::int64_t bytesDone;
        const char* percent;
        const char* bytesDoneText;
        const char* timeLeft;
    };
    // Percent shows 0% and 100% bare and two decimals otherwise, e.g. 1000 of 4000 is 25.00%.
    // bytesDone includes the resumed bytes, as in 1000 + 2000 = 3000.
    const Case cases[] = {
        {"nothing yet", Progress::Overrun::Finished, 1000, 0, 0, 0, "0%", "0bytes", "00:00:00"},
        {"nothing yet, upload", Progress::Overrun::OneSecond, 10 * kMiB, 0, 0, 0, "0%", "0bytes", "00:00:00"},
        {"resumed half", Progress::Overrun::OneSecond, 10 * kMiB, 5 * kMiB, 0, 5 * kMiB, "50.00%", "5.00MB",
         "00:00:00"},
        {"resumed half, then the rest", Progress::Overrun::OneSecond, 10 * kMiB, 5 * kMiB, 5 * kMiB, 10 * kMiB,
         "100%", "10.00MB", "00:00:00"},
        {"complete", Progress::Overrun::Finished, 3000, 1000, 2000, 3000, "100%", "2.93KB", "00:00:00"},
        {"a quarter", Progress::Overrun::Finished, 4000, 0, 1000, 1000, "25.00%", "1000.00bytes", "00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Progress progress(c.overrun);
        progress.setBytesTotal(c.total);
        progress.restartAt(c.resumed);
        if (c.added) {
            EXPECT_EQ(progress.add(c.added), c.bytesDone);
        }
        EXPECT_EQ(progress.bytesTotal(), c.total);
        EXPECT_EQ(progress.bytesDone(), c.bytesDone);
        EXPECT_EQ(progress.percentText(), c.percent);
        EXPECT_EQ(progress.bytesDoneText(), c.bytesDoneText);
        EXPECT_EQ(progress.timeLeftText(), c.timeLeft);
        // Within the first second no speed was sampled yet.
        EXPECT_EQ(progress.speedText(), "0byte/s");
        EXPECT_EQ(progress.elapsedText(), "00:00:00");
    }
}

// One speed sample takes a second: the cases share one wait.
TEST(Progress, SpeedAndTimeLeftOnceASecondPassed)
{
    struct Case {
        const char* name;
        Progress::Overrun overrun;
        std::int64_t total;
        std::int64_t resumed;
        std::int64_t added;
        const char* speed;
        const char* timeLeft;
        // Counted on top, past the total: what the time left shows then.
        std::int64_t overrun_bytes;
        const char* timeLeftPastTotal;
    };
    // Upload: kMiB over three slots is 349525.33 bytes a second, 341.33KB/s, and the one byte left
    // rounds up to 00:00:01. Past the total, Finished shows 00:00:00 while OneSecond keeps
    // 00:00:01. An hour: 3600000 bytes left at 1000 a second.
    const Case cases[] = {
        // One sample of 3000 bytes over three smoothing slots: 1000 bytes a second, 900 to go.
        {"download, at least a second left", Progress::Overrun::Finished, 4000, 100, 3000, "1000.00bytes/s",
         "00:00:01", 1000, "00:00:00"},
        {"upload, at least a second left", Progress::Overrun::OneSecond, kMiB + 1, 0, kMiB, "341.33KB/s", "00:00:01",
         10, "00:00:01"},
        {"an hour left", Progress::Overrun::Finished, 3000 + 3600 * 1000, 0, 3000, "1000.00bytes/s", "01:00:00", 0,
         "01:00:00"},
    };
    std::vector<std::unique_ptr<Progress>> progresses;
    for (const Case& c : cases) {
        progresses.push_back(std::make_unique<Progress>(c.overrun));
        progresses.back()->setBytesTotal(c.total);
        progresses.back()->restartAt(c.resumed);
    }
    // One sleep serves all three progresses, each set up before it.
    waitForNextSample();
    for (std::size_t i = 0; i < progresses.size(); ++i) {
        const Case& c = cases[i];
        Progress& progress = *progresses[i];
        SCOPED_TRACE(c.name);
        progress.add(c.added);
        EXPECT_EQ(progress.speedText(), c.speed);
        EXPECT_EQ(progress.timeLeftText(), c.timeLeft);
        progress.add(c.overrun_bytes);
        EXPECT_EQ(progress.timeLeftText(), c.timeLeftPastTotal);
    }
}

TEST(Progress, RestartForgetsTheSpeed)
{
    Progress progress;
    progress.setBytesTotal(100000);
    progress.restartAt(0);
    waitForNextSample();
    progress.add(3000);
    ASSERT_EQ(progress.speedText(), "1000.00bytes/s");
    // Restarting drops the sampled speed as well as the bytes, so speed and time left read as zero
    // at once.
    progress.restartAt(0);
    EXPECT_EQ(progress.bytesDone(), 0);
    EXPECT_EQ(progress.speedText(), "0byte/s");
    EXPECT_EQ(progress.timeLeftText(), "00:00:00");
}

TEST(Progress, FirstTickComesAtOnceWithTheResumedShare)
{
    Progress progress;
    TickLog log(progress);
    progress.setBytesTotal(1000);
    progress.restartAt(500);
    log.start();
    // The first tick comes without waiting a second, so it sees the resumed 500 of 1000 as 50.00%
    // and no elapsed time.
    ASSERT_TRUE(log.waitFor(1, 5s));
    progress.stop();
    EXPECT_EQ(log.firstPercent(), "50.00%");
    EXPECT_EQ(log.firstElapsed(), "00:00:00");
}

TEST(Progress, TicksAboutOnceASecondAndNeverAfterStop)
{
    Progress progress;
    TickLog log(progress);
    progress.setBytesTotal(1000);
    log.start();
    ASSERT_TRUE(log.waitFor(3, 10s));
    // Three ticks about a second apart put elapsed between one and nine seconds.
    EXPECT_EQ(progress.elapsedText().substr(0, 7), "00:00:0");
    EXPECT_NE(progress.elapsedText(), "00:00:00");
    progress.stop();
    const int ticks = log.count();
    // Longer than one tick interval, so a tick after stop would show in the count.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(log.count(), ticks);
}

// The report comes at every tick; the save on the first one, then once a period.
TEST(Progress, SavingTickReportsEachTickAndSavesOnceAPeriod)
{
    struct Case {
        std::chrono::milliseconds period;
        int ticks;
        int saves;
    } cases[] = {{1h, 2, 1}, {0ms, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period.count());
        Progress progress;
        TickLog log(progress);
        std::atomic<int> saves{0};
        log.startSaving(c.period, saves);
        ASSERT_TRUE(log.waitFor(c.ticks, 10s));
        progress.stop();
        EXPECT_EQ(saves.load(), c.period.count() == 0 ? log.count() : c.saves);
    }
}

// A progress serves one stage after the other: a new start ticks only the new callback.
TEST(Progress, StartAgainTicksTheNewCallbackOnly)
{
    Progress progress;
    TickLog first(progress);
    first.start();
    ASSERT_TRUE(first.waitFor(1, 5s));
    progress.stop();
    const int firstTicks = first.count();
    // A second TickLog on the same progress; the first callback's count must stay where it was at
    // stop.
    TickLog log(progress);
    log.start();
    ASSERT_TRUE(log.waitFor(1, 5s));
    progress.stop();
    EXPECT_EQ(first.count(), firstTicks);
}

TEST(Progress, CountsFromManyThreadsWhileTicking)
{
    Progress progress;
    TickLog log(progress);
    progress.setBytesTotal(1 << 30);
    progress.restartAt(500);
    log.start();
    constexpr int kThreads = 4;
    constexpr int kUpdates = 20000;
    {
        std::vector<std::thread> blocks;
        for (int t = 0; t < kThreads; ++t) {
            blocks.emplace_back([&] {
                for (int i = 0; i < kUpdates; ++i) progress.add(3);
            });
        }
        for (auto& block : blocks) block.join();
    }
    progress.stop();
    // 4 threads each add 3 bytes 20000 times on top of the resumed 500: 500 + 240000 = 240500,
    // with the ticker reading the counts meanwhile.
    EXPECT_EQ(progress.bytesDone(), 500 + 3LL * kThreads * kUpdates);
    EXPECT_GE(log.count(), 1);
}

}  // namespace
