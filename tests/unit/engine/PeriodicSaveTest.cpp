/*
 * Tests engine::PeriodicSave, which runs a bool-returning save callback: tick calls it on the
 * first call and then at most once per period, whatever the result, while saveNow calls it at once
 * and returns its result. Store plays the job's state, keeping noted entries pending until a
 * successful save writes them all. The last test calls tick and saveNow from four threads at once
 * to check that the callback never runs twice at the same time.
 */
#include "engine/PeriodicSave.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using engine::PeriodicSave;
using namespace std::chrono_literals;

// What a job saves: entries noted since the last save, written all or nothing into what a restart
// would find. A save fails while `failing` is set, writing nothing and keeping its entries.
class Store {
public:
    void note(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_pending.push_back(entry);
    }
    // Counts the attempt before checking failing, so a failed save still shows in attempts.
    bool save()
    {
        ++m_attempts;
        std::lock_guard<std::mutex> lock(m_mt);
        // A failed save leaves pending as it was, so the next successful save writes those entries
        // too.
        if (failing) return false;
        m_saved.insert(m_saved.end(), m_pending.begin(), m_pending.end());
        m_pending.clear();
        return true;
    }
    std::vector<std::string> saved()
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_saved;
    }
    std::vector<std::string> pending()
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_pending;
    }
    int attempts() const { return m_attempts.load(); }

    std::atomic<bool> failing{false};

private:
    std::mutex m_mt;
    std::vector<std::string> m_pending;
    std::vector<std::string> m_saved;
    std::atomic<int> m_attempts{0};
};

using Entries = std::vector<std::string>;

// With a 300ms period the first tick saves, ticks at 0ms and 100ms wait, the tick 400ms after the
// first saves and starts a new period, and one right after it waits. A zero or negative period
// lets every tick save.
TEST(PeriodicSave, AtMostOnceAPeriod)
{
    struct Tick {
        std::chrono::milliseconds waitBefore;
        bool saves;
    };
    struct Case {
        const char* name;
        std::chrono::milliseconds period;
        std::vector<Tick> ticks;
    };
    const Case cases[] = {
        {"the first tick saves, the next ones wait for the period", 300ms,
         {{0ms, true}, {0ms, false}, {100ms, false}, {300ms, true}, {0ms, false}}},
        {"no period: every tick saves", 0ms, {{0ms, true}, {0ms, true}, {0ms, true}}},
        {"a negative period: every tick saves", -1000ms, {{0ms, true}, {0ms, true}}},
        {"a long period: only the first tick saves", 3600s, {{0ms, true}, {50ms, false}, {50ms, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        PeriodicSave saves(c.period, [&store] { return store.save(); });
        int expected = 0;
        for (std::size_t i = 0; i < c.ticks.size(); ++i) {
            std::this_thread::sleep_for(c.ticks[i].waitBefore);
            saves.tick();
            if (c.ticks[i].saves) ++expected;
            EXPECT_EQ(store.attempts(), expected) << "tick " << i;
        }
    }
}

TEST(PeriodicSave, AFailedSaveKeepsTheLastStateAndIsTriedAgainNextPeriod)
{
    Store store;
    PeriodicSave saves(300ms, [&store] { return store.save(); });
    store.note("a");
    saves.tick();
    ASSERT_EQ(store.saved(), Entries{"a"});

    store.note("b");
    store.failing = true;
    std::this_thread::sleep_for(350ms);
    saves.tick();
    EXPECT_EQ(store.attempts(), 2);
    EXPECT_EQ(store.saved(), Entries{"a"});
    EXPECT_EQ(store.pending(), Entries{"b"});

    // A failed save waits for the next period like any other.
    store.failing = false;
    // Still inside the period begun by the failed attempt, so no attempt is made.
    saves.tick();
    EXPECT_EQ(store.attempts(), 2);
    EXPECT_EQ(store.saved(), Entries{"a"});

    std::this_thread::sleep_for(350ms);
    store.note("c");
    // 350ms after the failed attempt the save succeeds and writes b, kept since the failure,
    // together with c.
    saves.tick();
    EXPECT_EQ(store.saved(), (Entries{"a", "b", "c"}));
    EXPECT_TRUE(store.pending().empty());
}

TEST(PeriodicSave, TheFinalSaveWritesWhatTheTicksLeft)
{
    Store store;
    PeriodicSave saves(3600s, [&store] { return store.save(); });
    store.note("a");
    saves.tick();
    store.note("b");
    saves.tick();
    ASSERT_EQ(store.saved(), Entries{"a"});

    // saveNow ignores the hour-long period and writes b, which the second tick left.
    EXPECT_TRUE(saves.saveNow());
    EXPECT_EQ(store.saved(), (Entries{"a", "b"}));

    store.note("c");
    store.failing = true;
    EXPECT_FALSE(saves.saveNow());
    EXPECT_EQ(store.saved(), (Entries{"a", "b"}));
    EXPECT_EQ(store.pending(), Entries{"c"});
    store.failing = false;
    EXPECT_TRUE(saves.saveNow());
    EXPECT_EQ(store.saved(), (Entries{"a", "b", "c"}));
}

// The tick's thread and the job's own final save never write at the same time.
TEST(PeriodicSave, SavesNeverOverlap)
{
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> saved{0};
    // A zero period makes every tick call the callback, so with no call skipped the count is 4
    // threads times 500 = 2000; inside counts callers inside the callback at once.
    PeriodicSave saves(0ms, [&] {
        if (++inside > 1) overlapped = true;
        std::this_thread::yield();
        --inside;
        ++saved;
        return true;
    });
    constexpr int kThreads = 4;
    constexpr int kSaves = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&saves, t] {
            for (int i = 0; i < kSaves; ++i) {
                if (t % 2)
                    saves.tick();
                else
                    saves.saveNow();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(saved.load(), kThreads * kSaves);
}

}  // namespace
