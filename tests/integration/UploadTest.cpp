// One file uploaded by the real quorel to the real test server, the page's part played by the
// test: the whole road, the block headers, every error code, stop and resume, encryption and
// tokens, a page that goes away, two pages at once.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/integration/PageCrypto.h"
#include "tests/integration/UploadFixture.h"
#include "tests/support/programs/Loopback.h"

namespace integration {
namespace {

using UploadTest = UploadFixture;

constexpr auto kQuiet = std::chrono::seconds(3);
constexpr std::uint64_t kTwoAndAHalf = kBlock * 5 / 2;

// The server's blocks from the `first`-th on.
std::vector<Json::Value> blocksFrom(const std::vector<Json::Value>& blocks, std::size_t first) {
    return {blocks.begin() + static_cast<std::ptrdiff_t>(std::min(first, blocks.size())), blocks.end()};
}

TEST_P(UploadTest, WholeRoadLeavesAnExactCopyOnTheServer) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    for (const std::uint64_t size : {std::uint64_t{1}, kBlock, kTwoAndAHalf}) {
        SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
        const std::string path = files().writePattern("road-" + std::to_string(size) + ".bin", size, 7);
        Json::Value record, end;
        ASSERT_NO_FATAL_FAILURE(uploadWhole(page, path, record, end));
        EXPECT_EQ(record["lenLoc"].asUInt64(), size);

        EXPECT_EQ(end["name"], "post_complete") << jsonText(end);
        EXPECT_EQ(storedMd5(record), md5OfFile(path));
        EXPECT_EQ(server().heldLength(record["id"].asString()), size);
        EXPECT_EQ(resumeFileOf(path), "");
    }
    const auto hashSteps = page.seen("md5_process");
    ASSERT_FALSE(hashSteps.empty());
    EXPECT_EQ(hashSteps.back()["percent"].asString().back(), '%');
    const auto ticks = page.seen("post_process");
    ASSERT_FALSE(ticks.empty());
    for (const char* member : {"percent", "time", "lenSvr", "lenPost", "speed"})
        EXPECT_TRUE(ticks.front().isMember(member)) << member;
}

TEST_P(UploadTest, BlocksCarryTheirDescriptionInExactHeaders) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"Cookie", "session=abc"}})));
    const std::string path = files().writePattern("headers.bin", kTwoAndAHalf, 3);
    Json::Value record, end;
    ASSERT_NO_FATAL_FAILURE(addFile(page, path, record, object({{"album", "summer"}, {"blockIndex", "99"}})));
    postFile(page, record, 0);
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
    ASSERT_EQ(end["name"], "post_complete") << jsonText(end);

    struct Expected {
        const char* index;
        const char* offset;
        const char* size;
        const char* lenSvr;
        const char* perSvr;
        const char* complete;
    };
    const Expected expected[] = {{"1", "0", "1048576", "0", "0%", "false"},
                                 {"2", "1048576", "1048576", "1048576", "80%", "false"},
                                 {"3", "2097152", "524288", "2097152", "100%", "true"}};
    const auto blocks = server().blockRequests();
    ASSERT_EQ(blocks.size(), std::size(expected));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i + 1));
        const Json::Value& block = blocks[i];
        EXPECT_EQ(block["target"], "/upload");
        EXPECT_EQ(requestHeader(block, "id"), record["id"].asString());
        EXPECT_EQ(requestHeader(block, "blockIndex"), expected[i].index);
        EXPECT_EQ(requestHeader(block, "blockOffset"), expected[i].offset);
        EXPECT_EQ(requestHeader(block, "blockCount"), "3");
        EXPECT_EQ(requestHeader(block, "blockSize"), expected[i].size);
        EXPECT_EQ(requestHeader(block, "blockSizeCry"), expected[i].size);
        EXPECT_EQ(requestHeader(block, "blockEncrypt"), "false");
        EXPECT_EQ(requestHeader(block, "lenLoc"), "2621440");
        EXPECT_EQ(requestHeader(block, "lenSvr"), expected[i].lenSvr);
        EXPECT_EQ(requestHeader(block, "perSvr"), expected[i].perSvr);
        EXPECT_EQ(requestHeader(block, "complete"), expected[i].complete);
        EXPECT_EQ(requestHeader(block, "Connection"), "Close");
        EXPECT_EQ(requestHeader(block, "Cookie"), "session=abc");
        EXPECT_EQ(requestHeader(block, "album"), "summer");
        EXPECT_EQ(requestHeader(block, "Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
        for (const char* absent : {"token", "blockMd5", "md5", "pid", "pidRoot", "Expect"})
            EXPECT_EQ(requestHeader(block, absent), "<absent>") << absent;
    }
}

// With "KeepAlive" all blocks of a file go over one connection (HTTP/1.1, no "Connection"
// header); without it every block opens its own (HTTP/1.0, "Connection: Close"), as always.
TEST_P(UploadTest, KeepAliveSendsAFilesBlocksOverOneConnection) {
    const std::string path = files().writePattern("kept.bin", kTwoAndAHalf + 5, 11);
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "KeepAlive true" : "KeepAlive absent");
        server().reset();
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, keep ? object({{"KeepAlive", true}}) : Json::Value(Json::objectValue)));
        Json::Value record, end;
        ASSERT_NO_FATAL_FAILURE(uploadWhole(page, path, record, end));
        ASSERT_EQ(end["name"], "post_complete") << jsonText(end);
        EXPECT_EQ(storedMd5(record), md5OfFile(path));

        const auto blocks = server().blockRequests();
        ASSERT_EQ(blocks.size(), 3u);
        std::set<std::uint64_t> connections;
        for (const Json::Value& block : blocks) {
            EXPECT_EQ(block["version"], keep ? "HTTP/1.1" : "HTTP/1.0");
            EXPECT_EQ(requestHeader(block, "Connection"), keep ? "<absent>" : "Close");
            connections.insert(block["connection"].asUInt64());
        }
        EXPECT_EQ(connections.size(), keep ? 1u : 3u);
    }
}

// Each failure the server or the file can cause ends the upload with its code.
TEST_P(UploadTest, EachFailureEndsWithItsCode) {
    struct Case {
        const char* what;
        Json::Value config;
        Json::Value plan;
        std::uint64_t size;
        int code;
        std::uint64_t heldAfter;
    };
    const std::string closedPort = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/upload";
    const Case cases[] = {
        {"offset of another block", {}, object({{"fail", "wrongOffset"}, {"atBlock", 2}}), kTwoAndAHalf, 0, kBlock},
        {"status 500", {}, object({{"fail", "status500"}, {"atBlock", 2}}), kTwoAndAHalf, 11, kBlock},
        {"answer not JSON", {}, object({{"fail", "notJson"}}), kTwoAndAHalf, 11, 0},
        {"block digest differs", object({{"BlockMd5", true}}), object({{"fail", "wrongMd5"}, {"atBlock", 2}}),
         kTwoAndAHalf, 15, kBlock},
        {"server not running", object({{"UrlPost", closedPort}}), {}, 1000, 12, 0},
        {"server stops answering", {}, object({{"fail", "stall"}, {"atBlock", 2}}), kTwoAndAHalf, 13, kBlock},
        {"file over FileSizeLimit", object({{"FileSizeLimit", "1000"}}), {}, 1001, 4, 0},
        {"empty file", {}, {}, 0, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server().reset();
        if (!c.plan.isNull())
            server().control(c.plan);
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, c.config.isNull() ? Json::Value(Json::objectValue) : c.config));
        const std::string path = files().writePattern(std::string("fail-") + std::to_string(c.code) + ".bin", c.size);
        Json::Value record, end;
        ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
        postFile(page, record, 0);
        ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));

        EXPECT_EQ(end["name"], "post_error") << jsonText(end);
        EXPECT_TRUE(end["value"].isIntegral()) << jsonText(end);
        EXPECT_EQ(end["value"].asInt(), c.code) << jsonText(end);
        EXPECT_TRUE(end["msg"].isString()) << jsonText(end);
        EXPECT_EQ(server().heldLength(record["id"].asString()), c.heldAfter);
        std::filesystem::remove(resumeFileOf(path));
    }
}

// The server's "blockIndex" of each block request, in arrival order.
std::vector<std::string> blockIndexes(const std::vector<Json::Value>& blocks) {
    std::vector<std::string> indexes;
    for (const Json::Value& block : blocks)
        indexes.push_back(requestHeader(block, "blockIndex"));
    return indexes;
}

// With "BlockRetry" a block whose transfer failed (dropped or reset) or that got a 5xx answer is
// sent again, and the upload completes byte for byte. An answer a new try cannot cure, or a
// failure that outlasts the retries, still ends the upload with its code.
TEST_P(UploadTest, BlockRetrySendsACurableBlockAgain) {
    struct Case {
        const char* what;
        Json::Value plan;
        int retries;
        std::vector<std::string> indexes;
        int code;  // -1: the upload completes
    };
    const Case cases[] = {
        // Read slowly, so that progress reports come while block 2 is sent again.
        {"status 500 twice", object({{"fail", "status500"}, {"atBlock", 2}, {"times", 2}, {"throttle", 2000000}}), 3,
         {"1", "2", "2", "2", "3"}, -1},
        {"connection closed unanswered", object({{"fail", "drop"}, {"atBlock", 2}}), 3, {"1", "2", "2", "3"}, -1},
        {"every third connection reset", object({{"resetEvery", 3}}), 3, {"1", "2", "3", "3"}, -1},
        {"status 500 outlasts the retries", object({{"fail", "status500"}, {"atBlock", 2}, {"times", 5}}), 2,
         {"1", "2", "2", "2"}, 11},
        {"offset of another block", object({{"fail", "wrongOffset"}, {"atBlock", 2}}), 3, {"1", "2"}, 0},
    };
    const std::string path = files().writePattern("retry.bin", kTwoAndAHalf, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server().reset();
        server().control(c.plan);
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"BlockRetry", c.retries}})));
        Json::Value record, end;
        ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
        postFile(page, record, 0);
        ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));

        EXPECT_EQ(blockIndexes(server().blockRequests()), c.indexes);
        if (c.code < 0) {
            EXPECT_EQ(end["name"], "post_complete") << jsonText(end);
            EXPECT_EQ(storedMd5(record), md5OfFile(path));
        } else {
            EXPECT_EQ(end["name"], "post_error") << jsonText(end);
            EXPECT_EQ(end["value"].asInt(), c.code) << jsonText(end);
            EXPECT_EQ(server().heldLength(record["id"].asString()), kBlock);
        }
        // Progress never counts a block twice.
        for (const Json::Value& tick : page.seen("post_process"))
            EXPECT_LE(std::stod(tick["percent"].asString()), 100.0) << jsonText(tick);
        std::filesystem::remove(resumeFileOf(path));
    }
}

// A stop during the wait before a retry ends the upload at once.
TEST_P(UploadTest, StopEndsTheWaitBeforeARetry) {
    server().control(object({{"fail", "status500"}, {"atBlock", 1}, {"times", 100}}));
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"BlockRetry", 10}})));
    const std::string path = files().writePattern("retry-stop.bin", kBlock, 5);
    Json::Value record, end;
    ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
    postFile(page, record, 0);
    // Five tries took 250 + 500 + 1000 + 2000 ms of waits; the next wait is 4 s.
    const auto deadline = std::chrono::steady_clock::now() + kUploadTimeout;
    while (server().blockRequests().size() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto stopped = std::chrono::steady_clock::now();
    page.send(object({{"name", "stop_file"}, {"id", record["id"]}, {"tip", true}}));
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
    EXPECT_EQ(end["name"], "post_stoped") << jsonText(end);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(2000));
    EXPECT_EQ(server().blockRequests().size(), 5u);
}

// A proxy the page configured that cannot be used ends the upload with 12 (connection) and
// sends nothing: neither directly nor through a proxy of another kind.
TEST_P(UploadTest, UnusableProxyEndsWith12WithoutARequest) {
    const std::string port = std::to_string(server().port());
    const std::string proxies[] = {"http://127.0.0.1:70000", "http://127.0.0.1:0", "http://127.0.0.1:" + port + "x",
                                   "socks5://127.0.0.1:" + port, "127.0.0.1:" + port};
    const std::string path = files().writePattern("proxied.bin", 1000);
    for (const std::string& proxy : proxies) {
        SCOPED_TRACE(proxy);
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ProxyUrl", proxy}})));
        Json::Value record, end;
        ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
        postFile(page, record, 0);
        ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
        EXPECT_EQ(end["name"], "post_error") << jsonText(end);
        EXPECT_EQ(end["value"], 12) << jsonText(end);
        std::filesystem::remove(resumeFileOf(path));
    }
    for (const Json::Value& request : parseJson(server().get("/requests").body))
        EXPECT_EQ(request["target"], "/requests") << jsonText(request);
}

// The hash stage checks the size before hashing: no digest, no "md5_error", only "post_error".
TEST_P(UploadTest, HashStageRefusesEmptyAndOversizedFiles) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"FileSizeLimit", "1000"}})));
    for (const auto& [size, code] : {std::pair<std::uint64_t, int>{0, 5}, {1001, 4}}) {
        SCOPED_TRACE(code);
        Json::Value record;
        ASSERT_NO_FATAL_FAILURE(addFile(page, files().writePattern("check-" + std::to_string(size), size), record));
        Json::Value command = object({{"name", "check_file"}, {"pathLoc", record["pathLoc"]}, {"id", record["id"]}});
        page.send(command);
        const auto end = page.waitFor({"md5_complete", "md5_error", "post_error"}, record["id"].asString(), kFrameTimeout);
        ASSERT_TRUE(end);
        EXPECT_EQ((*end)["name"], "post_error");
        EXPECT_EQ((*end)["value"].asInt(), code);
    }
    EXPECT_TRUE(page.collectFor({"md5_complete", "md5_error"}, std::chrono::milliseconds(300)).empty());
}

// A file that shrinks during its upload fails the next block read with code 2.
TEST_P(UploadTest, FileTruncatedDuringUploadEndsWithCode2) {
    server().control(object({{"throttle", 1000000}}));
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    const std::string path = files().writePattern("shrinks.bin", kTwoAndAHalf);
    Json::Value record, end;
    ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
    postFile(page, record, 0);
    ASSERT_TRUE(page.waitFor({"post_process"}, record["id"].asString(), kFrameTimeout));
    std::filesystem::resize_file(path, 0);
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));

    EXPECT_EQ(end["name"], "post_error") << jsonText(end);
    EXPECT_EQ(end["value"].asInt(), 2) << jsonText(end);
    EXPECT_TRUE(process().running());
}

// A file written in place while it is hashed, or while it is sent, never completes as that file:
// the stage ends with code 2, and the page may start it again, which then sends the new version.
TEST_P(UploadTest, AFileWrittenWhileHashedOrSentNeverCompletes) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    {
        SCOPED_TRACE("written while hashed");
        const std::string path = files().writePattern("hashed.bin", 256 * kBlock, 3);
        Json::Value record;
        ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
        page.send(object({{"name", "check_file"}, {"id", record["id"]}, {"pathLoc", path}}));
        ASSERT_TRUE(page.waitFor({"md5_process"}, record["id"].asString(), kFrameTimeout));
        overwriteInPlace(path);
        const auto end = page.waitFor({"md5_complete", "md5_error"}, record["id"].asString(), kUploadTimeout);
        ASSERT_TRUE(end) << "the hash did not end";
        EXPECT_EQ((*end)["name"], "md5_error") << jsonText(*end);
        EXPECT_EQ((*end)["value"], "2") << jsonText(*end);
    }
    {
        SCOPED_TRACE("written while sent");
        server().control(object({{"throttle", 1000000}}));
        const std::string path = files().writePattern("sent.bin", kTwoAndAHalf, 4);
        Json::Value record, end;
        ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
        postFile(page, record, 0);
        ASSERT_TRUE(waitUntilHeld(record, kBlock, kUploadTimeout));
        overwriteInPlace(path);
        ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
        EXPECT_EQ(end["name"], "post_error") << jsonText(end);
        EXPECT_EQ(end["value"].asInt(), 2) << jsonText(end);

        server().control(object({{"throttle", 0}}));
        postFile(page, record, 0);
        ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
        EXPECT_EQ(end["name"], "post_complete") << jsonText(end);
        EXPECT_EQ(storedMd5(record), md5OfFile(path)) << "the new version went up whole";
    }
}

// A stop writes the resume file; the next "post_file" of the id continues from it although the
// page says the server holds nothing. (The stop comes after two blocks: a count of exactly one
// block would start again at block 0.)
TEST_P(UploadTest, StoppedUploadResumesFromItsResumeFile) {
    constexpr std::uint64_t kSize = kBlock * 7 / 2;
    server().control(object({{"throttle", 1500000}}));
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    const std::string path = files().writePattern("resume.bin", kSize, 11);
    Json::Value record, end;
    ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
    postFile(page, record, 0);
    ASSERT_TRUE(waitUntilHeld(record, 2 * kBlock, kUploadTimeout));
    page.send(object({{"name", "stop_file"}, {"id", record["id"]}, {"tip", true}}));
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
    ASSERT_EQ(end["name"], "post_stoped") << jsonText(end);

    const std::string resumeFile = resumeFileOf(path);
    ASSERT_NE(resumeFile, "") << "no resume file next to " << path;
    const Json::Value saved = parseJson(testsupport::readFile(resumeFile));
    const std::uint64_t savedLen = saved["lenSvr"].asUInt64();
    EXPECT_EQ(saved["id"], record["id"]);
    EXPECT_EQ(savedLen % kBlock, 0u);
    EXPECT_GE(savedLen, 2 * kBlock);
    EXPECT_LT(savedLen, kSize);

    server().control(object({{"throttle", 0}}));
    const std::size_t sentBefore = server().blockRequests().size();
    postFile(page, record, 0);
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
    EXPECT_EQ(end["name"], "post_complete") << jsonText(end);

    const auto resumed = blocksFrom(server().blockRequests(), sentBefore);
    ASSERT_FALSE(resumed.empty());
    EXPECT_EQ(requestHeader(resumed.front(), "blockOffset"), std::to_string(savedLen));
    EXPECT_EQ(storedMd5(record), md5OfFile(path));
    EXPECT_EQ(resumeFileOf(path), "");
}

// The page's count of the server's bytes, sent as a decimal string, decides where to go on.
TEST_P(UploadTest, ResumesFromTheServersCountGivenAsText) {
    server().control(object({{"fail", "status500"}, {"atBlock", 3}}));
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    const std::string path = files().writePattern("count.bin", kTwoAndAHalf, 5);
    Json::Value record, end;
    ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
    postFile(page, record, 0);
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
    ASSERT_EQ(end["value"].asInt(), 11) << jsonText(end);
    ASSERT_EQ(server().heldLength(record["id"].asString()), 2 * kBlock);
    std::filesystem::remove(resumeFileOf(path));  // only the page's count is left to go by

    const std::size_t sentBefore = server().blockRequests().size();
    postFile(page, record, std::to_string(server().heldLength(record["id"].asString())));
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
    EXPECT_EQ(end["name"], "post_complete") << jsonText(end);

    const auto resumed = blocksFrom(server().blockRequests(), sentBefore);
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(requestHeader(resumed[0], "blockIndex"), "3");
    EXPECT_EQ(requestHeader(resumed[0], "lenSvr"), "2097152");
    EXPECT_EQ(storedMd5(record), md5OfFile(path));
}

// A count of exactly one block resends block 0; when the next block then fails, the count kept
// for the next resume must not claim the block that never arrived (the file would get a hole).
TEST_P(UploadTest, ResendingFromAOneBlockCountNeverSkipsABlockLater) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    const std::string path = files().writePattern("one-block.bin", kTwoAndAHalf, 9);
    Json::Value record, end;
    ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
    server().control(object({{"fail", "status500"}, {"atBlock", 2}}));
    postFile(page, record, std::to_string(kBlock));
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
    ASSERT_EQ(end["value"].asInt(), 11) << jsonText(end);

    postFile(page, record, std::to_string(server().heldLength(record["id"].asString())));
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
    EXPECT_EQ(end["name"], "post_complete") << jsonText(end);
    EXPECT_EQ(storedMd5(record), md5OfFile(path));
}

// A count beyond 32 bits: a sparse file of 4 GiB + 1000 bytes whose first 4 GiB the server
// already holds according to the page.
TEST_P(UploadTest, ResumesFromA64BitCount) {
    constexpr std::uint64_t kFourGiB = 4294967296;
    const std::string path = files().file("sparse.bin");
    {
        std::ofstream out(path, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(kFourGiB));
        out << testsupport::patternBytes(kFourGiB, 1000);
    }
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    Json::Value record, end;
    ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
    ASSERT_EQ(record["lenLoc"].asUInt64(), kFourGiB + 1000);
    postFile(page, record, "4294967296");
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
    EXPECT_EQ(end["name"], "post_complete") << jsonText(end);

    const auto blocks = server().blockRequests();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(requestHeader(blocks[0], "blockIndex"), "4097");
    EXPECT_EQ(requestHeader(blocks[0], "blockCount"), "4097");
    EXPECT_EQ(requestHeader(blocks[0], "blockOffset"), "4294967296");
    EXPECT_EQ(requestHeader(blocks[0], "blockSize"), "1000");
    EXPECT_EQ(requestHeader(blocks[0], "lenSvr"), "4294967296");
    EXPECT_EQ(requestHeader(blocks[0], "lenLoc"), "4294968296");
}

// Three SIGKILLs during one throttled upload. After each, a new quorel is started, and the page
// asks the server how many bytes it holds and sends "post_file" with that count. The server's copy
// is exact, and each kill costs at most one block sent again: the server keeps whole blocks only,
// so a block cut by the kill is not logged and is simply sent once more, and a count of exactly
// one block starts again at block 0 (the only case in which a logged block goes again).
TEST_P(UploadTest, ThreeKillsResumeFromTheServersCountSendingAtMostOneBlockAgain) {
    constexpr std::uint64_t kBlockSize = 262144;
    constexpr std::uint64_t kSize = 4 * kBlock;
    const Json::Value config = object({{"RangeSize", Json::UInt64(kBlockSize)}});
    const std::chrono::milliseconds pauses[] = {std::chrono::milliseconds(0), std::chrono::milliseconds(120),
                                                std::chrono::milliseconds(240)};
    server().control(object({{"throttle", 1048576}}));
    const std::string path = files().writePattern("killed.bin", kSize, 13);
    Json::Value record;
    std::vector<std::size_t> runStarts;
    for (int kill = 1; kill <= 3; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        if (kill > 1) {
            ASSERT_NO_FATAL_FAILURE(restartProgram());
        }
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, config));
        if (kill == 1) {
            ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
            std::string md5;
            ASSERT_NO_FATAL_FAILURE(checkFile(page, record, md5));
            record["md5"] = md5;
        }
        runStarts.push_back(server().blockRequests().size());
        postFile(page, record, Json::UInt64(server().heldLength(record["id"].asString())));
        // A different point of the file, and of the block in flight, each time.
        ASSERT_TRUE(waitUntilHeld(record, kill * kBlock, kUploadTimeout));
        std::this_thread::sleep_for(pauses[kill - 1]);
        process().killNow();
    }
    server().control(object({{"throttle", 0}}));
    ASSERT_NO_FATAL_FAILURE(restartProgram());
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, config));
    runStarts.push_back(server().blockRequests().size());
    postFile(page, record, Json::UInt64(server().heldLength(record["id"].asString())));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
    ASSERT_EQ(end["name"], "post_complete") << jsonText(end);
    EXPECT_EQ(storedMd5(record), md5OfFile(path));

    const auto blocks = server().blockRequests();
    std::set<std::string> sentOffsets;
    std::uint64_t sentInAll = 0;
    for (std::size_t run = 0; run < runStarts.size(); ++run) {
        const std::size_t next = run + 1 < runStarts.size() ? runStarts[run + 1] : blocks.size();
        std::uint64_t sentAgain = 0;
        std::set<std::string> sentInRun;
        for (std::size_t i = runStarts[run]; i < next; ++i) {
            const std::string offset = requestHeader(blocks[i], "blockOffset");
            const std::uint64_t size = std::stoull(requestHeader(blocks[i], "blockSize"));
            sentInAll += size;
            if (sentOffsets.count(offset) != 0)
                sentAgain += size;
            sentInRun.insert(offset);
        }
        EXPECT_LE(sentAgain, kBlockSize) << "blocks sent again after kill " << run;
        sentOffsets.insert(sentInRun.begin(), sentInRun.end());
    }
    EXPECT_LE(sentInAll, kSize + 3 * kBlockSize);
}

TEST_P(UploadTest, StopWithoutTipIsSilentAndKeepsTheResumeFile) {
    server().control(object({{"throttle", 1000000}}));
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    const std::string path = files().writePattern("quiet.bin", kTwoAndAHalf);
    Json::Value record;
    ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
    postFile(page, record, 0);
    ASSERT_TRUE(page.waitFor({"post_process"}, record["id"].asString(), kFrameTimeout));
    page.send(object({{"name", "stop_file"}, {"id", record["id"]}, {"tip", false}}));

    EXPECT_TRUE(page.collectFor({"post_stoped", "post_error", "post_complete"}, kQuiet).empty());
    EXPECT_NE(resumeFileOf(path), "");
}

// The page encrypts its connection key with the default key; quorel encrypts every block and
// signs it with a token; the server, knowing the connection key, checks and decrypts.
TEST_P(UploadTest, EncryptedBlocksWithTokensArriveIntact) {
    const std::string connectionKey = "s3cret-key";
    useServerWithKey(connectionKey);
    const auto security = [](const std::string& key) {
        return object({{"security", object({{"encrypt", true}, {"token", true},
                                            {"key", PageCrypto::encryptedConnectionKey(key)}})}});
    };
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, security(connectionKey)));
    const std::string path = files().writePattern("secret.bin", kBlock + 1000, 9);
    Json::Value record, end;
    ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
    EXPECT_EQ(record["token"].asString().size(), 44u);
    postFile(page, record, 0, "/srv/secure/secret.bin");
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, record, end));
    EXPECT_EQ(end["name"], "post_complete") << jsonText(end);
    EXPECT_EQ(storedMd5(record), md5OfFile(path));

    const auto blocks = server().blockRequests();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(requestHeader(blocks[0], "blockSizeCry"), "1048576");
    EXPECT_EQ(requestHeader(blocks[1], "blockSize"), "1000");
    EXPECT_EQ(requestHeader(blocks[1], "blockSizeCry"), "1008");
    for (const auto& block : blocks) {
        EXPECT_EQ(requestHeader(block, "blockEncrypt"), "true");
        EXPECT_EQ(requestHeader(block, "token").size(), 44u);
    }

    // A page that knows another key signs wrongly: the server refuses the first block.
    Page stranger;
    ASSERT_NO_FATAL_FAILURE(openPage(stranger, security("another-key")));
    const std::string other = files().writePattern("stranger.bin", 1000);
    ASSERT_NO_FATAL_FAILURE(addFile(stranger, other, record));
    postFile(stranger, record, 0, "/srv/secure/stranger.bin");
    ASSERT_NO_FATAL_FAILURE(finalEvent(stranger, record, end));
    EXPECT_EQ(end["name"], "post_error");
    EXPECT_EQ(end["value"].asInt(), 0);
    EXPECT_EQ(server().heldLength(record["id"].asString()), 0u);
}

TEST_P(UploadTest, UploadOutlivesItsPageAndQuorelServesTheNext) {
    server().control(object({{"throttle", 1000000}}));
    const std::string path = files().writePattern("orphan.bin", kTwoAndAHalf, 13);
    Json::Value record;
    {
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page));
        ASSERT_NO_FATAL_FAILURE(addFile(page, path, record));
        postFile(page, record, 0);
        ASSERT_TRUE(page.waitFor({"post_process"}, record["id"].asString(), kFrameTimeout));
        page.close();
    }
    ASSERT_TRUE(waitUntilHeld(record, kTwoAndAHalf, kUploadTimeout));
    EXPECT_EQ(storedMd5(record), md5OfFile(path));
    EXPECT_TRUE(waitUntilNoResumeFile(path));
    EXPECT_TRUE(process().running());

    server().control(object({{"throttle", 0}}));
    Page next;
    ASSERT_NO_FATAL_FAILURE(openPage(next));
    const std::string small = files().writePattern("next.bin", 5000);
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(uploadWhole(next, small, record, end));
    EXPECT_EQ(end["name"], "post_complete") << jsonText(end);
    EXPECT_EQ(storedMd5(record), md5OfFile(small));
}

TEST_P(UploadTest, TwoPagesUploadAtOnce) {
    server().control(object({{"throttle", 2000000}}));
    Page pages[2];
    Json::Value records[2];
    std::string paths[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(openPage(pages[i]));
        paths[i] = files().writePattern("page" + std::to_string(i) + ".bin", kTwoAndAHalf, 20 + i);
        ASSERT_NO_FATAL_FAILURE(addFile(pages[i], paths[i], records[i]));
    }
    for (int i = 0; i < 2; ++i)
        postFile(pages[i], records[i], 0);
    // Both hold a block while neither is complete: the two uploads run side by side.
    ASSERT_TRUE(waitUntilHeld(records[0], kBlock, kUploadTimeout));
    ASSERT_TRUE(waitUntilHeld(records[1], kBlock, kUploadTimeout));
    EXPECT_LT(server().heldLength(records[0]["id"].asString()), kTwoAndAHalf);
    for (int i = 0; i < 2; ++i) {
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(finalEvent(pages[i], records[i], end));
        EXPECT_EQ(end["name"], "post_complete") << jsonText(end);
        EXPECT_EQ(storedMd5(records[i]), md5OfFile(paths[i]));
    }
}

// A page that reloads without its stop getting through asks the server for its count and sends
// the same "post_file" again: the running upload is handed to the new page, and no block goes up
// twice.
TEST_P(UploadTest, ReloadedPageTakesItsRunningUploadBack) {
    server().control(object({{"throttle", 2000000}}));
    constexpr std::uint64_t kSize = 12 * kBlock;
    const std::string path = files().writePattern("reload.bin", kSize, 31);
    Json::Value record;
    {
        Page first;
        ASSERT_NO_FATAL_FAILURE(openPage(first));
        ASSERT_NO_FATAL_FAILURE(addFile(first, path, record));
        postFile(first, record, 0);
        ASSERT_TRUE(waitUntilHeld(record, kBlock, kUploadTimeout));
        first.close();
    }
    const std::string id = record["id"].asString();
    Page second;
    ASSERT_NO_FATAL_FAILURE(openPage(second));
    postFile(second, record, Json::UInt64(server().heldLength(id)));
    server().control(object({{"throttle", 0}}));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(finalEvent(second, record, end));
    EXPECT_EQ(end["name"], "post_complete") << jsonText(end);
    EXPECT_EQ(storedMd5(record), md5OfFile(path));
    second.collectFor({"post_complete", "post_error", "post_stoped"}, kSilence);
    EXPECT_EQ(second.seen("post_complete").size() + second.seen("post_error").size() + second.seen("post_stoped").size(), 1u);
    std::multiset<std::string> offsets;
    for (const Json::Value& block : server().blockRequests())
        offsets.insert(requestHeader(block, "blockOffset"));
    EXPECT_EQ(offsets.size(), 12u) << "blocks posted";
    EXPECT_EQ(std::set<std::string>(offsets.begin(), offsets.end()).size(), offsets.size()) << "a block went up twice";
    EXPECT_EQ(occurrences(process().output(), "upload " + id + " started"), 1u);
}

// The events of item `id` among `events`.
std::vector<Json::Value> eventsOf(const std::vector<Json::Value>& events, const std::string& id) {
    std::vector<Json::Value> found;
    for (const Json::Value& event : events)
        if (event["id"] == id)
            found.push_back(event);
    return found;
}

// A path that is missing or names no regular file ends "check_file" with "md5_error" "2" and
// "post_file" with "post_error" 2 at once; nothing opens it (a FIFO would block the opening
// thread for good), and quorel goes on serving.
TEST_P(UploadTest, PathsThatAreNoRegularFileEndAtOnceWithCode2) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    const std::string directory = files().file("a-directory");
    std::filesystem::create_directory(directory);
    const std::string fifo = files().file("a-fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Json::Value paths[] = {files().file("missing.bin"), directory, fifo, "/dev/null", "", object({{"a", 1}})};

    for (std::size_t i = 0; i < std::size(paths); ++i) {
        page.send(object({{"name", "check_file"}, {"id", "check-" + std::to_string(i)}, {"pathLoc", paths[i]}}));
        page.send(object({{"name", "post_file"}, {"id", "post-" + std::to_string(i)}, {"pathLoc", paths[i]},
                          {"lenSvr", 0}, {"pathSvr", "/srv/uploads"}}));
    }
    const auto events = page.collectFor({"md5_error", "md5_complete", "post_error", "post_complete"}, kQuiet);
    for (std::size_t i = 0; i < std::size(paths); ++i) {
        SCOPED_TRACE(jsonText(paths[i]));
        const auto checked = eventsOf(events, "check-" + std::to_string(i));
        ASSERT_EQ(checked.size(), 1u);
        EXPECT_EQ(checked[0], object({{"name", "md5_error"}, {"id", "check-" + std::to_string(i)}, {"value", "2"}}));
        const auto posted = eventsOf(events, "post-" + std::to_string(i));
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0],
                  object({{"name", "post_error"}, {"id", "post-" + std::to_string(i)}, {"value", 2}, {"msg", ""}}));
    }
    EXPECT_TRUE(server().blockRequests().empty());

    Json::Value record;
    ASSERT_NO_FATAL_FAILURE(addFile(page, files().writePattern("after.bin", 100), record));
}

// A server count that is no integer, or negative, ends "post_file" at once with "post_error" 3
// and sends no block; the largest integer is a count beyond the file (0).
TEST_P(UploadTest, HostileServerCountsEndAtOnceWithCode3) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    Json::Value record;
    ASSERT_NO_FATAL_FAILURE(addFile(page, files().writePattern("counted.bin", kTwoAndAHalf), record));
    struct Case {
        const char* lenSvr;  // JSON text
        int code;
    };
    const Case cases[] = {
        {"1e30", 3},   {"18446744073709551616", 3}, {"1.5", 3},      {"null", 3},  {"true", 3},
        {"{}", 3},     {"[0]", 3},                  {"\"12abc\"", 3}, {"\"\"", 3},  {"-1", 3},
        {"\"-1\"", 3}, {"9223372036854775807", 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Json::Value command = record;
        command["id"] = "count-" + std::to_string(i);
        postFile(page, command, parseJson(cases[i].lenSvr));
    }
    const auto events = page.collectFor({"post_error", "post_complete", "post_stoped"}, kQuiet);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].lenSvr);
        const auto ended = eventsOf(events, "count-" + std::to_string(i));
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0]["name"], "post_error") << jsonText(ended[0]);
        EXPECT_EQ(ended[0]["value"], cases[i].code) << jsonText(ended[0]);
    }
    EXPECT_TRUE(server().blockRequests().empty());
}

INSTANTIATE_TEST_SUITE_P(Quorel, UploadTest, ::testing::Values(quorel()), programName);

}  // namespace
}  // namespace integration
