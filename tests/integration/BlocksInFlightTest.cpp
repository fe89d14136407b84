// Several blocks of one file in flight at once ("ThreadBlock"): the real quorel posts to the real
// test server, which may answer them out of order; the server's copy is exact, and the count
// quorel keeps and reports is always the prefix the server confirmed.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/PageCrypto.h"
#include "tests/integration/UploadFixture.h"

namespace integration {
namespace {

using BlocksInFlightTest = UploadFixture;

constexpr std::uint64_t kSmallBlock = 262144;
constexpr int kInFlight = 4;

Json::Value flightConfig(bool keepAlive, int retries = 0) {
    return object({{"ThreadBlock", kInFlight},
                   {"KeepAlive", keepAlive},
                   {"BlockRetry", retries},
                   {"RangeSize", Json::UInt64(kSmallBlock)}});
}

// The progress the page saw never passes 100% nor goes back, and its server count is always a
// whole number of blocks (or the whole file) that never goes back either.
void expectSteadyProgress(const Page& page, std::uint64_t size) {
    double lastPercent = 0;
    std::uint64_t lastLenSvr = 0;
    for (const Json::Value& tick : page.seen("post_process")) {
        const double percent = std::stod(tick["percent"].asString());
        const std::uint64_t lenSvr = tick["lenSvr"].asUInt64();
        EXPECT_LE(percent, 100.0) << jsonText(tick);
        EXPECT_GE(percent, lastPercent) << jsonText(tick);
        EXPECT_GE(lenSvr, lastLenSvr) << jsonText(tick);
        EXPECT_TRUE(lenSvr % kSmallBlock == 0 || lenSvr == size) << jsonText(tick);
        lastPercent = percent;
        lastLenSvr = lenSvr;
    }
}

// The block indexes as the server logged them, and the most blocks it saw in flight at once.
std::vector<int> indexesOf(const std::vector<Json::Value>& blocks) {
    std::vector<int> indexes;
    for (const Json::Value& block : blocks) indexes.push_back(std::stoi(requestHeader(block, "blockIndex")));
    return indexes;
}

// The lowest block index logged from the `first`-th block request on (blocks in flight are
// logged in the order their bodies arrived).
int lowestIndexFrom(const std::vector<Json::Value>& blocks, std::size_t first) {
    const std::vector<int> indexes = indexesOf({blocks.begin() + static_cast<std::ptrdiff_t>(first), blocks.end()});
    return indexes.empty() ? 0 : *std::min_element(indexes.begin(), indexes.end());
}

int mostInFlight(const std::vector<Json::Value>& blocks) {
    int most = 0;
    for (const Json::Value& block : blocks) most = std::max(most, block["inFlight"].asInt());
    return most;
}

// Block 2's answer is held back while later blocks are answered: the copy is exact, at most
// "ThreadBlock" blocks were open at once, the first block went alone and the last one (the only
// one that says "complete") left once every block before it was in, with that count as "lenSvr".
TEST_P(BlocksInFlightTest, BlocksAnsweredOutOfOrderLeaveAnExactCopy) {
    constexpr std::uint64_t kSize = 10 * kSmallBlock + 1000;
    constexpr int kBlocks = 11;
    const std::string path = files().writePattern("out-of-order.bin", kSize, 17);
    for (const bool keepAlive : {false, true}) {
        SCOPED_TRACE(keepAlive ? "kept connections" : "a connection per block");
        server().reset();
        // Bodies read at 2 MB/s, so that blocks overlap on the server.
        server().control(object({{"fail", "delay"}, {"atBlock", 2}, {"ms", 1500}, {"throttle", 2000000}}));
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, flightConfig(keepAlive)));
        Json::Value record, end;
        ASSERT_NO_FATAL_FAILURE(uploadWhole(page, path, record, end));
        ASSERT_EQ(end["name"], "post_complete") << jsonText(end);
        EXPECT_EQ(storedMd5(record), md5OfFile(path));

        const std::vector<Json::Value> blocks = server().blockRequests();
        std::vector<int> indexes = indexesOf(blocks);
        ASSERT_EQ(indexes.size(), std::size_t{kBlocks});
        EXPECT_EQ(indexes.front(), 1);
        EXPECT_EQ(indexes.back(), kBlocks);
        std::sort(indexes.begin(), indexes.end());
        for (int i = 0; i < kBlocks; ++i) EXPECT_EQ(indexes[static_cast<std::size_t>(i)], i + 1);
        EXPECT_EQ(blocks.front()["inFlight"].asInt(), 1);
        EXPECT_EQ(blocks.back()["inFlight"].asInt(), 1);
        EXPECT_EQ(mostInFlight(blocks), kInFlight);
        for (const Json::Value& block : blocks)
            EXPECT_EQ(requestHeader(block, "complete"), block == blocks.back() ? "true" : "false");
        EXPECT_EQ(requestHeader(blocks.back(), "lenSvr"), std::to_string(10 * kSmallBlock));
        std::set<std::string> connections;
        for (const Json::Value& block : blocks) connections.insert(block["connection"].asString());
        if (keepAlive)
            EXPECT_LE(connections.size(), std::size_t{kInFlight});
        else
            EXPECT_EQ(connections.size(), std::size_t{kBlocks});
        // The held-back block kept the reported count at one block while later ones were in.
        expectSteadyProgress(page, kSize);
        const auto ticks = page.seen("post_process");
        EXPECT_TRUE(std::any_of(ticks.begin(), ticks.end(),
                                [](const Json::Value& t) { return t["lenSvr"].asUInt64() == kSmallBlock; }));
    }
}

// A middle block fails while others are in flight. With retries it goes again and the copy is
// exact; without, the upload ends with the block's code, the count saved for resume reaches the
// hole (the blocks before it finish) and not beyond, and a resume from it is exact.
TEST_P(BlocksInFlightTest, FailedMiddleBlockNeverLeavesAHole) {
    constexpr std::uint64_t kSize = 12 * kSmallBlock;
    struct Case {
        const char* what;
        int retries;
        bool completes;
    };
    const Case cases[] = {{"sent again", 3, true}, {"no retries", 0, false}};
    const std::string path = files().writePattern("middle.bin", kSize, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server().reset();
        // Block 4 fails while the blocks after it are in flight.
        server().control(object({{"fail", "status500"}, {"atBlock", 4}, {"throttle", 4000000}}));
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, flightConfig(true, c.retries)));
        Json::Value record, end;
        ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
        postFile(page, record, 0);
        ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
        expectSteadyProgress(page, kSize);
        if (c.completes) {
            EXPECT_EQ(end["name"], "post_complete") << jsonText(end);
            EXPECT_EQ(storedMd5(record), md5OfFile(path));
            continue;
        }
        EXPECT_EQ(end["name"], "post_error") << jsonText(end);
        EXPECT_EQ(end["value"].asInt(), 11) << jsonText(end);
        const std::string resumeFile = resumeFileOf(path);
        ASSERT_NE(resumeFile, "");
        EXPECT_EQ(parseJson(testsupport::readFile(resumeFile))["lenSvr"].asUInt64(), 3 * kSmallBlock);
        EXPECT_EQ(server().heldLength(record["id"].asString()), 3 * kSmallBlock);

        server().control(object({{"throttle", 0}}));
        const std::size_t sentBefore = server().blockRequests().size();
        postFile(page, record, 0);
        ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
        EXPECT_EQ(end["name"], "post_complete") << jsonText(end);
        EXPECT_EQ(lowestIndexFrom(server().blockRequests(), sentBefore), 4);
        EXPECT_EQ(storedMd5(record), md5OfFile(path));
    }
}

// A stop with blocks in flight (block 3 held back while later ones are in) saves the prefix the
// server confirmed, not the blocks past it; the resume sends from there and the copy is exact.
TEST_P(BlocksInFlightTest, StopWithBlocksInFlightSavesOnlyTheConfirmedPrefix) {
    constexpr std::uint64_t kSize = 12 * kSmallBlock;
    server().control(object({{"fail", "delay"}, {"atBlock", 3}, {"ms", 3000}}));
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, flightConfig(true)));
    const std::string path = files().writePattern("stopped-in-flight.bin", kSize, 29);
    Json::Value record, end;
    ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
    postFile(page, record, 0);
    // Blocks after block 3 answered while it waits.
    const auto deadline = std::chrono::steady_clock::now() + kUploadTimeout;
    while (server().blockRequests().size() < 7 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    page.send(object({{"name", "stop_file"}, {"id", record["id"]}, {"tip", true}}));
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
    ASSERT_EQ(end["name"], "post_stoped") << jsonText(end);
    const std::string resumeFile = resumeFileOf(path);
    ASSERT_NE(resumeFile, "");
    EXPECT_EQ(parseJson(testsupport::readFile(resumeFile))["lenSvr"].asUInt64(), 2 * kSmallBlock);
    expectSteadyProgress(page, kSize);

    const std::size_t sentBefore = server().blockRequests().size();
    postFile(page, record, 0);
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
    EXPECT_EQ(end["name"], "post_complete") << jsonText(end);
    EXPECT_EQ(lowestIndexFrom(server().blockRequests(), sentBefore), 3);
    EXPECT_EQ(storedMd5(record), md5OfFile(path));
}

// While block 3 is held back, the other blocks go on only a few times "ThreadBlock" past it
// (16 here, out of 40), so a kill then never has much to send again; once it is answered the
// upload goes on and the copy is exact.
TEST_P(BlocksInFlightTest, BlocksGoOnlyAWindowAheadOfAHeldOne) {
    constexpr int kBlocks = 40;
    constexpr int kHeld = 3;
    constexpr int kWindow = 4 * kInFlight;
    server().control(object({{"fail", "delay"}, {"atBlock", kHeld}, {"ms", 4000}}));
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, flightConfig(true)));
    const std::string path = files().writePattern("window.bin", kBlocks * kSmallBlock, 31);
    Json::Value record, end;
    ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
    postFile(page, record, 0);
    const auto deadline = std::chrono::steady_clock::now() + kUploadTimeout;
    while (server().blockRequests().size() < std::size_t{kHeld} && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Loopback blocks of 256 KiB: without a window every block but the last would be in by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const std::vector<int> whileHeld = indexesOf(server().blockRequests());
    ASSERT_FALSE(whileHeld.empty());
    EXPECT_LE(*std::max_element(whileHeld.begin(), whileHeld.end()), kHeld - 1 + kWindow);

    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
    EXPECT_EQ(end["name"], "post_complete") << jsonText(end);
    EXPECT_EQ(server().blockRequests().size(), std::size_t{kBlocks});
    EXPECT_EQ(storedMd5(record), md5OfFile(path));
}

// quorel is killed with blocks in flight (the server holds some blocks past a hole); a new quorel
// resumes from the server's count and the copy is exact.
TEST_P(BlocksInFlightTest, KillWithBlocksInFlightResumesWithoutAHole) {
    constexpr std::uint64_t kSize = 4 * kBlock;
    server().control(object({{"throttle", 1048576}}));
    const std::string path = files().writePattern("killed-in-flight.bin", kSize, 23);
    Json::Value record;
    {
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, flightConfig(false)));
        ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
        std::string md5;
        ASSERT_NO_FATAL_FAILURE(checkFile(page, record, md5));
        record["md5"] = md5;
        postFile(page, record, 0);
        ASSERT_TRUE(waitUntilHeld(record, kBlock, kUploadTimeout));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_GE(mostInFlight(server().blockRequests()), 2);
        process().killNow();
    }
    server().control(object({{"throttle", 0}}));
    ASSERT_NO_FATAL_FAILURE(restartProgram());
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, flightConfig(false)));
    const std::uint64_t held = server().heldLength(record["id"].asString());
    EXPECT_LT(held, kSize);
    postFile(page, record, Json::UInt64(held));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
    ASSERT_EQ(end["name"], "post_complete") << jsonText(end);
    EXPECT_EQ(storedMd5(record), md5OfFile(path));
    expectSteadyProgress(page, kSize);
}

INSTANTIATE_TEST_SUITE_P(Quorel, BlocksInFlightTest, ::testing::Values(quorel()), programName);

}  // namespace
}  // namespace integration
