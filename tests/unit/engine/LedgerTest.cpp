/*
 * Tests engine::Ledger over int work keyed by itself, with string progress texts, fed by a paging
 * NumberSource. Each test checks work out with checkOut, moves it with progress, complete and
 * cancel, and reads the books back through handedOut, ranDry and snapshot. A snapshot's
 * completions are dropped only when saved is then given how many of them were written. The last
 * test races four workers against snapshots and every-other saves.
 */
#include "engine/Ledger.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Numbered work 1..count, paged `pageRows` at a time; a page can be made to fail once.
class NumberSource : public engine::PageSource<int> {
public:
    NumberSource(int count, int pageRows) : m_count(count), m_pageRows(pageRows) {}

    // Counts every call, even one that throws. A failing call throws before touching the page or
    // m_next, so the next call hands out the same numbers. Otherwise it appends up to m_pageRows
    // numbers: with 7 numbers and 3 rows the calls give 1-3, 4-6, 7, then empty pages.
    void nextPage(std::list<int>& page) override
    {
        ++pages;
        if (failNext) {
            failNext = false;
            throw std::runtime_error("page unreadable");
        }
        for (int i = 0; i < m_pageRows && m_next <= m_count; ++i) page.push_back(m_next++);
    }

    int pages = 0;
    bool failNext = false;

private:
    const int m_count;
    const int m_pageRows;
    int m_next = 1;
};

using Ledger = engine::Ledger<int, std::string>;

// The key of a piece is its own number, so tests pass work numbers straight to progress, complete
// and cancel.
Ledger::KeyOf itself()
{
    return [](const int& n) { return n; };
}

std::vector<int> keys(const std::vector<Ledger::Out>& out)
{
    std::vector<int> all;
    for (const Ledger::Out& o : out) all.push_back(o.work);
    return all;
}

// Checks out until the ledger gives nothing.
std::vector<int> drain(Ledger& ledger)
{
    std::vector<int> got;
    while (const std::optional<int> n = ledger.checkOut()) got.push_back(*n);
    return got;
}

// With total 6 and 2 done before, only 4 pieces go out: page one gives 1-3, page two gives 4, and
// no third page is read. With 5 counted but only 2 rows, the second page comes back empty and the
// ledger reports it ran dry.
TEST(LedgerTest, HandsOutInTheSourcesOrderPageByPageUpToTheCount)
{
    struct Case {
        const char* name;
        int rows;
        int total;
        int done;
        int pageRows;
        std::vector<int> handed;
        bool ranDry;
        int pages;
    };
    for (const Case& c : {
             Case{"all in one page", 3, 3, 0, 10, {1, 2, 3}, false, 1},
             Case{"several pages", 7, 7, 0, 3, {1, 2, 3, 4, 5, 6, 7}, false, 3},
             Case{"work done before the run counts", 4, 6, 2, 3, {1, 2, 3, 4}, false, 2},
             Case{"the source has fewer than counted", 2, 5, 0, 3, {1, 2}, true, 2},
             Case{"nothing to do", 0, 0, 0, 3, {}, false, 0},
         }) {
        SCOPED_TRACE(c.name);
        NumberSource source(c.rows, c.pageRows);
        Ledger ledger(source, itself(), c.total, c.done);
        EXPECT_EQ(drain(ledger), c.handed);
        EXPECT_EQ(ledger.ranDry(), c.ranDry);
        EXPECT_EQ(ledger.handedOut(), c.done + static_cast<int>(c.handed.size()));
        EXPECT_EQ(source.pages, c.pages) << "a page is read only when the last one is used up";
        EXPECT_EQ(keys(ledger.snapshot().out), c.handed);
    }
}

// Progress keeps only the last text per piece, and completed lists pieces in completion order.
// Calls on a piece already completed change nothing: 3 is neither listed twice nor back in out.
TEST(LedgerTest, ProgressAndCompletionMoveWorkThroughTheBooks)
{
    NumberSource source(4, 10);
    Ledger ledger(source, itself(), 4, 0);
    drain(ledger);
    ledger.progress(2, "half");
    ledger.progress(2, "more");
    ledger.complete(3);
    ledger.complete(1);
    ledger.progress(3, "after its end");
    ledger.complete(3);

    const Ledger::Snapshot taken = ledger.snapshot();
    EXPECT_EQ(taken.completed, (std::vector<int>{3, 1}));
    ASSERT_EQ(keys(taken.out), (std::vector<int>{2, 4}));
    EXPECT_EQ(taken.out[0].progress, std::optional<std::string>("more"));
    EXPECT_EQ(taken.out[1].progress, std::nullopt);
}

// A failed save keeps the completions for the next one; a save forgets only what it wrote.
TEST(LedgerTest, SavedForgetsOnlyTheCompletionsItWrote)
{
    NumberSource source(4, 10);
    Ledger ledger(source, itself(), 4, 0);
    drain(ledger);
    ledger.complete(1);
    ledger.complete(2);
    const Ledger::Snapshot failed = ledger.snapshot();
    const Ledger::Snapshot written = ledger.snapshot();
    ledger.complete(4);
    // Passes the count of the written snapshot, 2, so only 1 and 2 are dropped; 4, completed after
    // it, stays for the next save. Nothing follows the first snapshot, as after a failed save.
    ledger.saved(written.completed.size());
    EXPECT_EQ(failed.completed, (std::vector<int>{1, 2}));
    EXPECT_EQ(ledger.snapshot().completed, (std::vector<int>{4}));
}

TEST(LedgerTest, CancelReturnsTheWorkBeforeAnyNotYetHandedOut)
{
    NumberSource source(5, 2);
    Ledger ledger(source, itself(), 5, 0);
    for (int i = 0; i < 3; ++i) ledger.checkOut();
    ledger.progress(2, "some");
    // Two rows a page, so three check-outs read pages 1-2 and 3-4, leaving 4 read ahead.
    // Cancelling 2 lowers handedOut to 2, and 2 is handed out again before 4 and 5; the unknown
    // key 9 changes nothing.
    ledger.cancel(2);
    ledger.cancel(9);
    EXPECT_EQ(ledger.handedOut(), 2);
    EXPECT_EQ(keys(ledger.snapshot().out), (std::vector<int>{1, 3}));

    EXPECT_EQ(drain(ledger), (std::vector<int>{2, 4, 5}));
    EXPECT_EQ(ledger.handedOut(), 5);
    EXPECT_FALSE(ledger.ranDry());
    const Ledger::Snapshot taken = ledger.snapshot();
    EXPECT_EQ(keys(taken.out), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(taken.out[1].progress, std::nullopt) << "handed out again, it starts without progress";
}

// Starting over forgets the books and what was read ahead; the work comes from the source again.
TEST(LedgerTest, RestartHandsEverythingOutAgain)
{
    NumberSource source(5, 3);
    Ledger ledger(source, itself(), 5, 0);
    ledger.checkOut();
    ledger.checkOut();
    ledger.complete(1);
    ledger.progress(2, "some");
    // Total 5 with 1 done allows 4 more, but the source is not rewound and has only 4 and 5 left,
    // so the ledger runs dry at handedOut 1 + 2 = 3.
    ledger.restart(5, 1);
    EXPECT_TRUE(ledger.snapshot().completed.empty());
    EXPECT_TRUE(ledger.snapshot().out.empty());
    EXPECT_EQ(ledger.handedOut(), 1);
    EXPECT_EQ(drain(ledger), (std::vector<int>{4, 5})) << "the rest of the page read before is dropped";
    EXPECT_EQ(ledger.handedOut(), 3);
    EXPECT_TRUE(ledger.ranDry());
}

// A page that cannot be read reaches the caller; nothing is handed out for it, and the next
// check-out asks the source again.
TEST(LedgerTest, AReaderErrorReachesTheCaller)
{
    NumberSource source(4, 2);
    Ledger ledger(source, itself(), 4, 0);
    EXPECT_EQ(ledger.checkOut(), std::optional<int>(1));
    EXPECT_EQ(ledger.checkOut(), std::optional<int>(2));
    source.failNext = true;
    // The third check-out needs a new page; the throw leaves handedOut at 2 and ranDry false, and
    // the cleared failNext lets the next read give 3 and 4.
    EXPECT_THROW(ledger.checkOut(), std::runtime_error);
    EXPECT_EQ(ledger.handedOut(), 2);
    EXPECT_FALSE(ledger.ranDry());
    EXPECT_EQ(drain(ledger), (std::vector<int>{3, 4}));
}

// Completions racing snapshots: every snapshot holds each piece handed out before it at most
// once, either out or completed (or already saved), and the saves together write each piece
// exactly once.
TEST(LedgerTest, CompletionRacingASnapshotIsInExactlyOnePlace)
{
    constexpr int kPieces = 20000;
    NumberSource source(kPieces, 7);
    Ledger ledger(source, itself(), kPieces, 0);
    std::mutex handedMt;
    std::vector<int> handed;
    std::atomic<int> workersLeft{4};

    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            while (const std::optional<int> n = ledger.checkOut()) {
                {
                    std::lock_guard<std::mutex> lock(handedMt);
                    handed.push_back(*n);
                }
                ledger.progress(*n, "p");
                ledger.complete(*n);
            }
            --workersLeft;
        });

    std::multiset<int> saved;
    int snapshots = 0;
    bool last = false;
    while (!last) {
        // Read before copying handed and taking the snapshot: once every worker has left, that
        // pass's snapshot follows every completion, and it is always saved.
        last = workersLeft == 0;
        std::vector<int> before;
        {
            std::lock_guard<std::mutex> lock(handedMt);
            before = handed;
        }
        const Ledger::Snapshot taken = ledger.snapshot();
        ++snapshots;
        std::multiset<int> seen(saved);
        seen.insert(taken.completed.begin(), taken.completed.end());
        for (const Ledger::Out& o : taken.out) seen.insert(o.work);
        // seen includes the completions saved so far, so a piece lost or counted twice across
        // saved, completed and out fails here.
        for (int n : before) ASSERT_EQ(seen.count(n), 1u) << "piece " << n << " after " << snapshots << " snapshots";
        // Every other snapshot is saved; the others fail.
        if (snapshots % 2 == 0 || last) {
            saved.insert(taken.completed.begin(), taken.completed.end());
            ledger.saved(taken.completed.size());
        }
    }
    for (std::thread& worker : workers) worker.join();
    ASSERT_EQ(saved.size(), static_cast<std::size_t>(kPieces));
    EXPECT_EQ(std::set<int>(saved.begin(), saved.end()).size(), static_cast<std::size_t>(kPieces));
    EXPECT_TRUE(ledger.snapshot().out.empty());
}

}  // namespace
