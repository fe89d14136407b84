#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/DownloadFixture.h"
#include "tests/support/TinyFileSystem.h"
#include "tests/support/programs/LoopFileSystem.h"
#include "tests/support/programs/NginxProcess.h"

namespace integration {
namespace {

class DownloadTest : public DownloadFixture {
protected:
    // A download that failed is resumed with a clean server: it completes byte-exact and asks
    // each unfinished block from the bytes `received` says its database holds (so those counts
    // were right). Use with ASSERT_NO_FATAL_FAILURE.
    void resumeCleanly(Page& page, const Json::Value& file, const std::string& md5,
                       const std::vector<std::int64_t>& received);
};

constexpr auto kQuiet = std::chrono::seconds(2);
// Long enough for a 2 s stall window, far shorter than a 2 MiB trickle at 200 bytes a second.
constexpr auto kStallEnd = std::chrono::seconds(20);
constexpr std::uint64_t kTwoAndAHalf = 2500000;

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// The names in `folder`, sorted.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

mode_t permissionsOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST_P(DownloadTest, WholeRoadLeavesAnExactCopy) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    for (const std::uint64_t size : {std::uint64_t{1}, kRange, kTwoAndAHalf}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string name = "whole-" + std::to_string(size) + ".bin";
        const std::string md5 = serveFile(name, size);
        const Json::Value file = item(name, size);
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
        EXPECT_EQ(end["time"], "");
        EXPECT_EQ(md5OfFile(localPath(file)), md5);
        EXPECT_EQ(std::filesystem::file_size(localPath(file)), size);
    }
    EXPECT_TRUE(databasesIn(folder().path()).empty()) << "block databases are deleted on completion";
}

TEST_P(DownloadTest, LongerFileAtThePathIsCutToTheDownload) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    const std::string md5 = serveFile("shorter.bin", kTwoAndAHalf);
    const Json::Value file = item("shorter.bin", kTwoAndAHalf);
    folder().writePattern("shorter.bin", 3 * kRange, 9);
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(std::filesystem::file_size(localPath(file)), kTwoAndAHalf);
    EXPECT_EQ(md5OfFile(localPath(file)), md5);
}

TEST_P(DownloadTest, BlockRequestsGoThroughTheConfiguredProxy) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(
        page, object({{"Proxy", object({{"url", server().url("")}, {"pwd", "user:secret"}})}})));
    const std::string md5 = serveFile("proxied.bin", kTwoAndAHalf);
    Json::Value file = item("proxied.bin", kTwoAndAHalf);
    file["fileUrl"] = "http://files.invalid/files/proxied.bin";
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(md5OfFile(localPath(file)), md5);
    const auto gets = server().fileRequests();
    ASSERT_EQ(gets.size(), 3u);
    for (const Json::Value& get : gets)
        EXPECT_EQ(requestHeader(get, "Host"), "files.invalid");
    std::size_t tunnels = 0;
    for (const Json::Value& request : parseJson(server().get("/requests").body))
        if (request["method"] == "CONNECT") {
            ++tunnels;
            EXPECT_EQ(request["target"], "files.invalid:80");
            EXPECT_EQ(requestHeader(request, "Proxy-Authorization"), "Basic dXNlcjpzZWNyZXQ=");
        }
    EXPECT_EQ(tunnels, gets.size()) << "every block request went through its own tunnel";
}

// An empty item completes at once with an empty file at its path, without a request; a longer
// file found there is cut to nothing.
TEST_P(DownloadTest, EmptyItemCompletesAtOnceWithAnEmptyFile) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "a longer file at the path" : "nothing at the path");
        Json::Value file = item("empty.bin", 0);
        file["id"] = stale ? "empty-over-stale" : "empty-new";
        if (stale)
            folder().write("empty.bin", "stale bytes");
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        EXPECT_EQ(end["name"], "down_complete") << jsonText(end);
        ASSERT_TRUE(exists(localPath(file)));
        EXPECT_EQ(std::filesystem::file_size(localPath(file)), 0u);
    }
    EXPECT_TRUE(server().fileRequests().empty());
    EXPECT_TRUE(databasesIn(folder().path()).empty());
}

TEST_P(DownloadTest, BlockRequestsCarryExactRangesAndItemHeaders) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"Cookie", "session=abc"}, {"ThreadBlock", 1}})));
    serveFile("headers.bin", kTwoAndAHalf);
    Json::Value file = item("headers.bin", kTwoAndAHalf);
    file["pathSvr"] = "/srv/my files/headers.bin";
    file["fields"] = object({{"album", "summer"}});
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);

    struct Expected {
        const char* index;
        const char* offset;
        const char* size;
        const char* range;
    };
    const Expected expected[] = {{"1", "0", "1048576", "bytes=0-1048575"},
                                 {"2", "1048576", "1048576", "bytes=1048576-2097151"},
                                 {"3", "2097152", "402848", "bytes=2097152-2499999"}};
    const auto requests = server().fileRequests();
    ASSERT_EQ(requests.size(), std::size(expected));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i + 1));
        const Json::Value& request = requests[i];
        EXPECT_EQ(request["target"], "/files/headers.bin");
        EXPECT_EQ(requestHeader(request, "Range"), expected[i].range);
        EXPECT_EQ(requestHeader(request, "id"), "f-headers.bin");
        EXPECT_EQ(requestHeader(request, "blockIndex"), expected[i].index);
        EXPECT_EQ(requestHeader(request, "blockOffset"), expected[i].offset);
        EXPECT_EQ(requestHeader(request, "blockSize"), expected[i].size);
        EXPECT_EQ(requestHeader(request, "pathSvr"), "/srv/my%20files/headers.bin");
        EXPECT_EQ(requestHeader(request, "album"), "summer");
        EXPECT_EQ(requestHeader(request, "Cookie"), "session=abc");
    }
}

TEST_P(DownloadTest, NoMoreThanThreadBlockRequestsAtOnce) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 3}})));
    serveFile("twelve.bin", 12 * kRange);
    server().control(object({{"failGet", "stall"}, {"times", 100}}));
    const Json::Value file = item("twelve.bin", 12 * kRange);
    downFile(page, file);
    ASSERT_TRUE(waitForFileRequests(3, kFrameTimeout));
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(server().fileRequests().size(), 3u) << "a fourth request started while three were running";

    page.send(object({{"name", "stop_file"}, {"id", file["id"]}}));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, file, end, kFrameTimeout));
    EXPECT_EQ(end["name"], "down_stoped") << jsonText(end);
}

// Each block thread keeps its connection from block to block: with "ThreadBlock" N a file of many
// blocks comes over at most N connections (2N with "BlockAhead", a second one per block thread),
// one Range request per block. A server that closes every connection after its answer gets each
// block on a new connection, and the copy is as exact.
TEST_P(DownloadTest, BlockThreadsReuseTheirConnections) {
    constexpr int kThreads = 2;
    constexpr std::uint64_t kBlockSize = 65536;
    constexpr std::uint64_t kBlocks = 40;
    constexpr std::uint64_t kSize = kBlocks * kBlockSize - 1000;
    for (const bool ahead : {false, true}) {
        for (const bool closing : {false, true}) {
            SCOPED_TRACE(std::string(closing ? "server closes every connection" : "server keeps connections alive") +
                         (ahead ? ", BlockAhead" : ""));
            server().reset();
            Page page;
            ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", kThreads},
                                                           {"FilePart", Json::UInt64(kBlockSize)},
                                                           {"BlockAhead", ahead}})));
            const std::string name = std::string(closing ? "closing" : "kept") + (ahead ? "-ahead.bin" : ".bin");
            const std::string md5 = serveFile(name, kSize);
            const Json::Value file = item(name, kSize);
            server().control(object({{"closeConnections", closing}}));
            Json::Value end;
            ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
            ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
            EXPECT_EQ(md5OfFile(localPath(file)), md5);

            const auto requests = server().fileRequests();
            std::set<std::string> ranges;
            std::set<std::uint64_t> connections;
            for (const Json::Value& request : requests) {
                ranges.insert(rangeOf(request));
                connections.insert(request["connection"].asUInt64());
            }
            EXPECT_EQ(requests.size(), kBlocks) << "one request per block";
            EXPECT_EQ(ranges.size(), kBlocks) << "each block asked once";
            const std::size_t kept = static_cast<std::size_t>(ahead ? 2 * kThreads : kThreads);
            if (closing)
                EXPECT_EQ(connections.size(), requests.size()) << "a closed connection was used again";
            else
                EXPECT_LE(connections.size(), kept) << "a block thread opened a new connection";
        }
    }
}

TEST_P(DownloadTest, StoppedDownloadResumesAskingOnlyForMissingBytes) {
    for (const bool tip : {true, false}) {
        SCOPED_TRACE(tip ? "tip" : "no tip");
        server().reset();
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 2}})));
        const std::string name = std::string("stop-") + (tip ? "tip" : "silent") + ".bin";
        const std::string md5 = serveFile(name, 4 * kRange);
        const Json::Value file = item(name, 4 * kRange);
        server().control(object({{"throttleGet", 400000}}));
        downFile(page, file);
        ASSERT_NO_FATAL_FAILURE(stopMidway(page, file, tip));
        if (tip) {
            Json::Value end;
            ASSERT_NO_FATAL_FAILURE(finalEvent(page, file, end, kFrameTimeout));
            EXPECT_EQ(end["name"], "down_stoped") << jsonText(end);
        }
        EXPECT_TRUE(page.collectFor({"down_stoped", "down_error", "down_complete"}, kQuiet).empty())
            << "a second final event, or one without tip";
        ASSERT_EQ(databasesIn(folder().path()).size(), 1u);

        server().control(object({{"throttleGet", 0}}));
        const std::size_t firstRun = server().fileRequests().size();
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
        EXPECT_EQ(md5OfFile(localPath(file)), md5);

        const auto all = server().fileRequests();
        const std::vector<Json::Value> resumed(all.begin() + static_cast<std::ptrdiff_t>(firstRun), all.end());
        ASSERT_FALSE(resumed.empty());
        EXPECT_LT(bytesAsked(resumed), 4 * kRange) << "bytes received before the stop were asked again";
        bool continuesInsideABlock = false;
        for (const Json::Value& request : resumed) {
            const auto [first, last] = rangeBounds(request);
            EXPECT_EQ(last % kRange, kRange - 1) << "a resumed range ends at its block's end";
            continuesInsideABlock = continuesInsideABlock || first % kRange != 0;
        }
        EXPECT_TRUE(continuesInsideABlock) << "a block stopped midway continues where it stopped";
        EXPECT_TRUE(databasesIn(folder().path()).empty());
    }
}

TEST_P(DownloadTest, KilledProgramResumesFromItsSavedState) {
    Json::Value file;
    std::string md5;
    {
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 2}, {"ProcSaveTm", 0}})));
        md5 = serveFile("killed.bin", 4 * kRange);
        file = item("killed.bin", 4 * kRange);
        server().control(object({{"throttleGet", 400000}}));
        downFile(page, file);
        for (int tick = 0; tick < 3; ++tick)
            ASSERT_TRUE(page.waitFor({"down_process"}, file["id"].asString(), kFrameTimeout)) << "no progress";
        process().killNow();
    }
    ASSERT_EQ(databasesIn(folder().path()).size(), 1u);
    server().control(object({{"throttleGet", 0}}));
    const std::size_t firstRun = server().fileRequests().size();

    ASSERT_NO_FATAL_FAILURE(restartProgram());
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(md5OfFile(localPath(file)), md5);
    const auto all = server().fileRequests();
    EXPECT_LT(bytesAsked({all.begin() + static_cast<std::ptrdiff_t>(firstRun), all.end()}), 4 * kRange)
        << "the saved progress was not used";
}

// Waits for a "down_process" showing `gain` bytes more than the run's first one did.
void waitForGain(Page& page, const Json::Value& file, std::uint64_t gain) {
    std::optional<std::uint64_t> start;
    for (;;) {
        const auto tick = page.waitFor({"down_process"}, file["id"].asString(), kFrameTimeout);
        ASSERT_TRUE(tick) << "no progress";
        const std::uint64_t lenLoc = (*tick)["lenLoc"].asUInt64();
        if (!start)
            start = lenLoc;
        if (lenLoc >= *start + gain)
            return;
    }
}

// Bytes of [first, last] that lie in one of `earlier` (ranges as first-last pairs).
std::uint64_t bytesAlsoIn(std::pair<std::uint64_t, std::uint64_t> range,
                          std::vector<std::pair<std::uint64_t, std::uint64_t>> earlier) {
    std::sort(earlier.begin(), earlier.end());
    std::uint64_t shared = 0;
    std::uint64_t from = range.first;  // bytes below `from` are counted
    for (const auto& [first, last] : earlier) {
        const std::uint64_t begin = std::max(first, from);
        const std::uint64_t end = std::min(last, range.second);
        if (begin <= end) {
            shared += end - begin + 1;
            from = end + 1;
        }
    }
    return shared;
}

// Three SIGKILLs at different points of one throttled download, each followed by a restart and
// the same "down_file": the copy is exact, and each kill costs at most what one save period
// brings. The server's log gives the ranges every run asked for; what a run asks that an earlier
// run had asked too is
//   - bytes that arrived after the last save had read what it would record: with "ProcSaveTm" 1
//     the saves follow the ticks, a second apart plus the tick's own work (sending
//     "down_process", the flush, the rows), so at most one period and a half at the throttled
//     rate of all requests together;
//   - the rest of each block whose request was running at the kill: asked in both runs but
//     received once, at most one block per running request.
TEST_P(DownloadTest, ThreeKillsCostAtMostOneSavePeriodEach) {
    constexpr int kThreads = 2;
    constexpr std::uint64_t kBlockSize = 65536;
    constexpr std::uint64_t kRatePerRequest = 131072;
    constexpr std::uint64_t kSize = 5 * kRange;  // not complete before the third kill
    constexpr std::uint64_t kSaveSlack = kThreads * kRatePerRequest * 3 / 2 + kThreads * kBlockSize;
    // Each run gains twice what a kill may cost, so a save that did not happen shows.
    constexpr std::uint64_t kGainPerRun = 2 * kSaveSlack;
    const std::chrono::milliseconds pauses[] = {std::chrono::milliseconds(0), std::chrono::milliseconds(350),
                                                std::chrono::milliseconds(700)};
    const Json::Value config =
        object({{"ThreadBlock", kThreads}, {"FilePart", Json::UInt64(kBlockSize)}, {"ProcSaveTm", 1}});
    const std::string md5 = serveFile("crash.bin", kSize);
    const Json::Value file = item("crash.bin", kSize);
    server().control(object({{"throttleGet", Json::UInt64(kRatePerRequest)}}));
    std::vector<std::size_t> runStarts;
    for (int kill = 1; kill <= 3; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        if (kill > 1) {
            ASSERT_NO_FATAL_FAILURE(restartProgram());
        }
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, config));
        runStarts.push_back(server().fileRequests().size());
        downFile(page, file);
        ASSERT_NO_FATAL_FAILURE(waitForGain(page, file, kGainPerRun));
        // Right after a tick the save of that tick may not have run yet: the worst case.
        std::this_thread::sleep_for(pauses[kill - 1]);
        process().killNow();
    }
    server().control(object({{"throttleGet", 0}}));
    ASSERT_NO_FATAL_FAILURE(restartProgram());
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, config));
    runStarts.push_back(server().fileRequests().size());
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(md5OfFile(localPath(file)), md5);
    EXPECT_TRUE(databasesIn(folder().path()).empty());

    const auto requests = server().fileRequests();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
    std::uint64_t askedInAll = 0;
    for (std::size_t run = 0; run < runStarts.size(); ++run) {
        const std::size_t next = run + 1 < runStarts.size() ? runStarts[run + 1] : requests.size();
        std::uint64_t askedAgain = 0;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> askedInRun;
        for (std::size_t i = runStarts[run]; i < next; ++i) {
            const auto range = rangeBounds(requests[i]);
            askedAgain += bytesAlsoIn(range, asked);
            askedInAll += range.second - range.first + 1;
            askedInRun.push_back(range);
        }
        EXPECT_LE(askedAgain, kSaveSlack) << "bytes asked again after kill " << run;
        asked.insert(asked.end(), askedInRun.begin(), askedInRun.end());
    }
    EXPECT_LE(askedInAll, kSize + 3 * kSaveSlack);
}

TEST_P(DownloadTest, DeletedPartialFileIsDownloadedAgainWhole) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 2}})));
    const std::string md5 = serveFile("deleted.bin", 4 * kRange);
    const Json::Value file = item("deleted.bin", 4 * kRange);
    server().control(object({{"throttleGet", 400000}}));
    downFile(page, file);
    ASSERT_NO_FATAL_FAILURE(stopMidway(page, file, true));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, file, end, kFrameTimeout));
    ASSERT_TRUE(std::filesystem::remove(localPath(file)));

    server().control(object({{"throttleGet", 0}}));
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(md5OfFile(localPath(file)), md5);
}

// Runs SQL on a block database the way another run of brannix would have left it.
void editDatabase(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(result, SQLITE_OK) << message;
}

// "init_file": the item's record and its block database, without a download.
void initFile(Page& page, const Json::Value& item) {
    Json::Value command = item;
    command["name"] = "init_file";
    page.send(command);
    const auto answer = page.waitFor({"init_file_cmp"}, item["id"].asString(), kFrameTimeout);
    ASSERT_TRUE(answer) << "no init_file_cmp";
    EXPECT_EQ((*answer)["lenSvr"].asInt64(), item["lenSvr"].asInt64());
    EXPECT_EQ((*answer)["lenLoc"].asInt64(), 0);
}

TEST_P(DownloadTest, ResumeTrustsTheDatabaseAndAsksOnlyForWhatIsMissing) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    const std::string md5 = serveFile("five.bin", 5 * kRange);
    const Json::Value file = item("five.bin", 5 * kRange);
    ASSERT_NO_FATAL_FAILURE(initFile(page, file));
    const auto databases = databasesIn(folder().path());
    ASSERT_EQ(databases.size(), 1u);
    // Blocks 1, 3 and 5 complete; block 2 received whole while its request was still running;
    // block 4 holds its first 1000 bytes. Only those bytes are in the file, the rest is zeros.
    ASSERT_NO_FATAL_FAILURE(editDatabase(databases[0],
                                         "update blocks set lenRecv=length,b_cmp=1 where id in (1,3,5);"
                                         "update blocks set lenRecv=length where id=2;"
                                         "update blocks set lenRecv=1000 where id=4;"));
    const std::string served = testsupport::readFile(server().root().file("five.bin"));
    std::string partial(served.size(), '\0');
    for (const auto& [offset, length] : {std::pair<std::uint64_t, std::uint64_t>{0, 3 * kRange},
                                         {3 * kRange, 1000}, {4 * kRange, kRange}})
        partial.replace(offset, length, served, offset, length);
    folder().write("five.bin", partial);

    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(md5OfFile(localPath(file)), md5);
    const auto requests = server().fileRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(rangeOf(requests[0]), std::to_string(3 * kRange + 1000) + "-" + std::to_string(4 * kRange - 1));
    EXPECT_EQ(requestHeader(requests[0], "blockIndex"), "4");
}

TEST_P(DownloadTest, DatabaseOfAnotherItemIsNeitherReadNorWritten) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    serveFile("shared.bin", 2 * kRange);
    const Json::Value file = item("shared.bin", 2 * kRange);
    ASSERT_NO_FATAL_FAILURE(initFile(page, file));
    const auto databases = databasesIn(folder().path());
    ASSERT_EQ(databases.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(editDatabase(databases[0], "update file set id='another-item';"));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
    EXPECT_EQ(end["name"], "down_error") << jsonText(end);
    EXPECT_EQ(end["code"], 14) << jsonText(end);
    EXPECT_TRUE(server().fileRequests().empty());
}

TEST_P(DownloadTest, RunningIdIgnoresASecondDownloadCommand) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 1}})));
    const std::string md5 = serveFile("twice.bin", 2 * kRange);
    const Json::Value file = item("twice.bin", 2 * kRange);
    server().control(object({{"throttleGet", 1000000}}));
    downFile(page, file);
    downFile(page, file);
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, file, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_TRUE(page.collectFor({"down_stoped", "down_error", "down_complete"}, kQuiet).empty());
    EXPECT_EQ(md5OfFile(localPath(file)), md5);
    EXPECT_EQ(server().fileRequests().size(), 2u);
}

TEST_P(DownloadTest, EachFailureEndsWithItsCode) {
    struct Case {
        const char* label;
        const char* failGet;  // plan for the second block request, or nullptr
        int code;
        int times;  // requests the plan fails, from the second on
    };
    // The second block goes over the connection the first one left open: when that connection
    // closes before any answer, the request is sent once more on a new connection (the server may
    // just have closed an idle connection), so a server that drops requests drops both. The whole
    // file sent for a range asked with If-Range is a new version: the file starts again, and the
    // next range ignored ends it.
    const Case cases[] = {
        {"not found", "status404", 13, 1},      {"server error", "status500", 13, 1}, {"dropped", "drop", 13, 2},
        {"range ignored", "ignoreRange", 17, 2}, {"wrong length", "wrongLength", 17, 1},
    };
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 1}})));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        server().reset();
        serveFile("fails.bin", 3 * kRange);
        Json::Value file = item("fails.bin", 3 * kRange);
        file["id"] = std::string("fails-") + c.failGet;
        server().control(object({{"failGet", c.failGet}, {"atRequest", 2}, {"times", c.times}}));
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        EXPECT_EQ(end["name"], "down_error") << jsonText(end);
        EXPECT_EQ(end["code"], c.code) << jsonText(end);
        EXPECT_TRUE(page.collectFor({"down_stoped", "down_error", "down_complete"}, std::chrono::milliseconds(300)).empty());
    }
}

// With "BlockRetry" a block whose request failed in a curable way (a 5xx answer, a connection
// closed or reset, a wrong length) asks again for what it still misses, and the file completes
// byte for byte. Any other answer, or a failure that outlasts the retries, ends the download
// with its code. One block thread, so the requests come in a known order.
TEST_P(DownloadTest, BlockRetryAsksAgainForWhatACurableFailureLeftMissing) {
    struct Case {
        const char* what;
        Json::Value plan;
        int retries;
        std::size_t requests;
        int code;  // -1: the download completes
    };
    const Case cases[] = {
        {"status 500 twice", object({{"failGet", "status500"}, {"atRequest", 2}, {"times", 2}}), 3, 5, -1},
        // libcurl itself sends a request again once when a kept-alive connection closes unanswered.
        {"connection closed unanswered", object({{"failGet", "drop"}, {"atRequest", 2}, {"times", 2}}), 3, 5, -1},
        {"longer length announced", object({{"failGet", "wrongLength"}, {"atRequest", 2}}), 3, 4, -1},
        {"every second connection reset half-way", object({{"resetEvery", 2}}), 3, 5, -1},
        {"status 500 outlasts the retries", object({{"failGet", "status500"}, {"atRequest", 2}, {"times", 5}}), 2, 4, 13},
        {"not found", object({{"failGet", "status404"}, {"atRequest", 2}}), 3, 2, 13},
        {"range of other bytes", object({{"failGet", "shiftRange"}, {"times", 100}}), 1, 2, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server().reset();
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 1}, {"BlockRetry", c.retries}})));
        const std::string md5 = serveFile("retry.bin", 3 * kRange);
        Json::Value file = item("retry.bin", 3 * kRange);
        file["id"] = "retry-" + std::to_string(&c - cases);
        server().control(c.plan);
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));

        const auto requests = server().fileRequests();
        EXPECT_EQ(requests.size(), c.requests);
        if (c.code < 0) {
            EXPECT_EQ(end["name"], "down_complete") << jsonText(end);
            EXPECT_EQ(md5OfFile(localPath(file)), md5);
            // Every request asks for the rest of one block.
            for (const Json::Value& request : requests) {
                const auto [first, last] = rangeBounds(request);
                EXPECT_EQ(last, first / kRange * kRange + kRange - 1) << rangeOf(request);
            }
        } else {
            EXPECT_EQ(end["name"], "down_error") << jsonText(end);
            EXPECT_EQ(end["code"], c.code) << jsonText(end);
        }
        std::filesystem::remove(localPath(file));
        for (const std::string& database : databasesIn(folder().path()))
            std::filesystem::remove(database);
    }
}

// The only block database in the download folder; use with ASSERT_NO_FATAL_FAILURE.
void onlyDatabase(const std::string& folder, std::string& database) {
    const auto databases = databasesIn(folder);
    ASSERT_EQ(databases.size(), 1u) << "the block database was not kept";
    database = databases[0];
}

void DownloadTest::resumeCleanly(Page& page, const Json::Value& file, const std::string& md5,
                                 const std::vector<std::int64_t>& received) {
    server().reset();
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(md5OfFile(localPath(file)), md5);
    std::set<std::string> expected;
    for (std::size_t block = 0; block < received.size(); ++block) {
        const std::uint64_t offset = block * kRange;
        const std::uint64_t length = std::min<std::uint64_t>(kRange, file["lenSvr"].asUInt64() - offset);
        if (static_cast<std::uint64_t>(received[block]) < length)
            expected.insert(std::to_string(offset + received[block]) + "-" + std::to_string(offset + length - 1));
    }
    std::set<std::string> asked;
    for (const Json::Value& request : server().fileRequests())
        asked.insert(rangeOf(request));
    EXPECT_EQ(asked, expected);
}

// A server (or a cache between) whose answer names other bytes than those asked for: a range
// that starts elsewhere, the first block's range for every block, or another total size (the
// file changed). Its answer writes nothing, the download ends with 17 and keeps its database,
// and a clean server later completes it.
TEST_P(DownloadTest, AnswersOfOtherBytesWriteNothingAndEndWith17) {
    struct Case {
        const char* failGet;
        std::vector<std::int64_t> received;  // per block, after the failure
    };
    const Case cases[] = {
        {"shiftRange", {0, 0, 0}},
        {"blockZero", {std::int64_t{kRange}, 0, 0}},  // block 0 itself is answered rightly
        {"otherTotal", {0, 0, 0}},
    };
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 1}})));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failGet);
        server().reset();
        const std::string name = std::string("other-bytes-") + c.failGet + ".bin";
        const std::string md5 = serveFile(name, 3 * kRange);
        const Json::Value file = item(name, 3 * kRange);
        server().control(object({{"failGet", c.failGet}, {"times", 100}}));
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        EXPECT_EQ(end["name"], "down_error") << jsonText(end);
        EXPECT_EQ(end["code"], 17) << jsonText(end);
        EXPECT_TRUE(page.collectFor({"down_stoped", "down_error", "down_complete"}, kSilence).empty());
        std::string database;
        ASSERT_NO_FATAL_FAILURE(onlyDatabase(folder().path(), database));
        EXPECT_EQ(receivedPerBlock(database), c.received);
        ASSERT_NO_FATAL_FAILURE(resumeCleanly(page, file, md5, c.received));
    }
}

// With "BlockAhead" the second connection of a block thread asks for the next block while the
// first connection's block is still arriving (the server answers after 500 ms, then sends 2 s
// per block). A stop or a kill with a block in flight on each connection loses neither: the
// next run asks for exactly the bytes the database misses, the block not yet begun included,
// and the copy is exact.
TEST_P(DownloadTest, BlockAheadStopOrKillWithTwoBlocksInFlightLosesNoBlock) {
    constexpr std::uint64_t kSize = 3 * kRange;
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "kill" : "stop");
        server().reset();
        const std::string name = kill ? "ahead-killed.bin" : "ahead-stopped.bin";
        const std::string md5 = serveFile(name, kSize);
        const Json::Value file = item(name, kSize);
        const Json::Value config = object({{"ThreadBlock", 1}, {"BlockAhead", true}, {"ProcSaveTm", 1}});
        std::vector<Json::Value> inFlight;
        {
            Page page;
            ASSERT_NO_FATAL_FAILURE(openPage(page, config));
            server().control(object({{"delayGet", 500}, {"throttleGet", Json::UInt64(kRange / 2)}}));
            downFile(page, file);
            ASSERT_TRUE(waitForFileRequests(2, 2 * kFrameTimeout)) << "no second request";
            inFlight = server().fileRequests();
            if (kill) {
                process().killNow();
            } else {
                page.send(object({{"name", "stop_file"}, {"id", file["id"]}}));
                Json::Value end;
                ASSERT_NO_FATAL_FAILURE(finalEvent(page, file, end, kFrameTimeout));
                EXPECT_EQ(end["name"], "down_stoped") << jsonText(end);
            }
        }
        ASSERT_EQ(inFlight.size(), 2u);
        EXPECT_NE(inFlight[0]["connection"].asUInt64(), inFlight[1]["connection"].asUInt64());
        EXPECT_EQ(rangeOf(inFlight[1]), std::to_string(kRange) + "-" + std::to_string(2 * kRange - 1));
        std::string database;
        ASSERT_NO_FATAL_FAILURE(onlyDatabase(folder().path(), database));
        const std::vector<std::int64_t> received = receivedPerBlock(database);
        ASSERT_EQ(received.size(), 3u);
        EXPECT_LT(received[0], static_cast<std::int64_t>(kRange)) << "the first block was still arriving";

        if (kill) {
            ASSERT_NO_FATAL_FAILURE(restartProgram());
        }
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, config));
        ASSERT_NO_FATAL_FAILURE(resumeCleanly(page, file, md5, received));
        EXPECT_TRUE(databasesIn(folder().path()).empty());
    }
}

// With "BlockAhead" an answer of other bytes on a block thread's second connection ends the
// download with 17 as on the first: it writes nothing, and a clean server later completes the
// file from what the database holds. The server answers after 100 ms and sends 4 MiB a second,
// so the second connection asks while the first block is still arriving.
TEST_P(DownloadTest, BlockAheadAnswerOfOtherBytesOnTheSecondConnectionEndsWith17) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 1}, {"BlockAhead", true}})));
    for (const char* failGet : {"shiftRange", "blockZero"}) {
        SCOPED_TRACE(failGet);
        server().reset();
        const std::string name = std::string("ahead-other-bytes-") + failGet + ".bin";
        const std::string md5 = serveFile(name, 3 * kRange);
        const Json::Value file = item(name, 3 * kRange);
        server().control(object({{"failGet", failGet}, {"atRequest", 2}, {"times", 100}, {"delayGet", 100},
                                 {"throttleGet", Json::UInt64(4 * kRange)}}));
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        EXPECT_EQ(end["name"], "down_error") << jsonText(end);
        EXPECT_EQ(end["code"], 17) << jsonText(end);
        const auto requests = server().fileRequests();
        ASSERT_EQ(requests.size(), 2u) << "a block was asked for after the failure";
        EXPECT_NE(requests[0]["connection"].asUInt64(), requests[1]["connection"].asUInt64())
            << "the second block was not asked on the second connection";
        std::string database;
        ASSERT_NO_FATAL_FAILURE(onlyDatabase(folder().path(), database));
        const std::vector<std::int64_t> received = receivedPerBlock(database);
        ASSERT_EQ(received.size(), 3u);
        EXPECT_EQ(received[1], 0) << "the answer of other bytes was written";
        EXPECT_EQ(received[2], 0);
        ASSERT_NO_FATAL_FAILURE(resumeCleanly(page, file, md5, received));
    }
}

// With --stall-seconds=2 a server that trickles 200 bytes a second (fast enough for libcurl's
// own rule of 1 byte/s over 5 s) fails its block with 13 within seconds; the bytes that did
// arrive are kept and the next run goes on from them.
TEST_P(DownloadTest, TricklingServerEndsWith13AfterTheStallWindow) {
    ASSERT_NO_FATAL_FAILURE(restartProgram({"--stall-seconds=2"}));
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 2}})));
    const std::string md5 = serveFile("trickle.bin", 2 * kRange);
    const Json::Value file = item("trickle.bin", 2 * kRange);
    server().control(object({{"failGet", "trickle"}, {"rate", 200}, {"times", 100}}));
    downFile(page, file);
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, file, end, kStallEnd));
    EXPECT_EQ(end["name"], "down_error") << jsonText(end);
    EXPECT_EQ(end["code"], 13) << jsonText(end);
    std::string database;
    ASSERT_NO_FATAL_FAILURE(onlyDatabase(folder().path(), database));
    const std::vector<std::int64_t> received = receivedPerBlock(database);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_GT(received[0] + received[1], 0) << "the trickled bytes were not kept";
    ASSERT_NO_FATAL_FAILURE(resumeCleanly(page, file, md5, received));
}

// A proxy the page configured that cannot be used ends the download with 11 (connection) and
// sends nothing: neither directly nor through a proxy of another kind.
TEST_P(DownloadTest, UnusableProxyEndsWith11WithoutARequest) {
    const std::string port = std::to_string(server().port());
    const std::string proxies[] = {"http://127.0.0.1:70000", "http://127.0.0.1:0", "http://127.0.0.1:" + port + "x",
                                   "socks5://127.0.0.1:" + port, "127.0.0.1:" + port};
    serveFile("proxied.bin", kRange);
    for (const std::string& proxy : proxies) {
        SCOPED_TRACE(proxy);
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"Proxy", object({{"url", proxy}})}})));
        Json::Value file = item("proxied.bin", kRange);
        file["id"] = "proxied-" + proxy;
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        EXPECT_EQ(end["name"], "down_error") << jsonText(end);
        EXPECT_EQ(end["code"], 11) << jsonText(end);
    }
    for (const Json::Value& request : parseJson(server().get("/requests").body))
        EXPECT_EQ(request["target"], "/requests") << jsonText(request);
}

TEST_P(DownloadTest, ItemsThatCannotStartEndWithTheirCode) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    const std::string directory = folder().file("a-directory");
    std::filesystem::create_directory(directory);

    Json::Value noDatabase = item("nodb.bin", 100);
    noDatabase["f_id"] = "";
    Json::Value tooLarge = item("large.bin", 200ull << 30);
    Json::Value noFolder = item("nofolder.bin", 100);
    noFolder["folderLoc"] = folder().file("missing");
    Json::Value noName = item("noname.bin", 100);
    noName["nameLoc"] = "../..";
    Json::Value targetIsADirectory = item("dir.bin", 100);
    targetIsADirectory["pathLoc"] = directory;
    const std::string fifo = folder().file("a-fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Json::Value targetIsAFifo = item("fifo.bin", 100);
    targetIsAFifo["pathLoc"] = fifo;
    Json::Value targetIsADevice = item("device.bin", 100);
    targetIsADevice["pathLoc"] = "/dev/null";

    struct Case {
        const char* label;
        Json::Value command;
        int code;
    };
    const Case cases[] = {{"no database", noDatabase, 6}, {"over the size limit", tooLarge, 4},
                          {"missing folder", noFolder, 7}, {"no name left", noName, 16},
                          {"target is a directory", targetIsADirectory, 2}, {"target is a FIFO", targetIsAFifo, 2},
                          {"target is a device", targetIsADevice, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, c.command, end));
        EXPECT_EQ(end["name"], "down_error") << jsonText(end);
        EXPECT_EQ(end["code"], c.code) << jsonText(end);
    }
    EXPECT_TRUE(server().fileRequests().empty());
    EXPECT_EQ(databasesIn(folder().path()).size(), 0u);
}

// A link planted at the target, to a file outside the download folder or to nothing, is never
// followed: the item ends with 2 and nothing outside is written.
TEST_P(DownloadTest, LinkPlantedAtTheTargetIsNotFollowed) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    const ScratchDir outside;
    const std::string victim = outside.write("victim", "the user's own bytes");
    serveFile("planted.bin", kRange);
    struct Case {
        const char* id;
        std::string linkTarget;
    };
    const Case cases[] = {{"link-to-a-file", victim}, {"dangling-link", outside.file("made-through-the-link")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Json::Value file = item("planted.bin", kRange);
        file["id"] = c.id;
        std::filesystem::remove(localPath(file));
        std::filesystem::create_symlink(c.linkTarget, localPath(file));
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        EXPECT_EQ(end["name"], "down_error") << jsonText(end);
        EXPECT_EQ(end["code"], 2) << jsonText(end);
        EXPECT_TRUE(std::filesystem::is_symlink(localPath(file)));
    }
    EXPECT_TRUE(testsupport::readFile(victim) == "the user's own bytes") << "the file outside was written";
    EXPECT_EQ(namesIn(outside.path()), std::set<std::string>{"victim"});
}

// Sizes that are no integers, negative or beyond 64 bits end every item command at once with one
// "down_error" 14, sizes over the 100 GiB limit with 4: no record answer, no database, no file,
// no request, and brannix answers the next command at once (a list of 2^63 / 4096 blocks used
// to freeze it until the kernel killed it).
TEST_P(DownloadTest, HostileSizesEndEachItemAtOnceWithItsCode) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"FilePart", 4096}})));
    serveFile("hostile.bin", 100);
    struct Case {
        const char* member;
        const char* value;  // JSON text
        int code;
    };
    const Case cases[] = {
        {"lenSvr", "1e30", 14},         {"lenSvr", "18446744073709551616", 14}, {"lenSvr", "9223372036854775808", 14},
        {"lenSvr", "1.5", 14},          {"lenSvr", "null", 14},                 {"lenSvr", "true", 14},
        {"lenSvr", "{}", 14},           {"lenSvr", "[100]", 14},                {"lenSvr", "\"12abc\"", 14},
        {"lenSvr", "\"\"", 14},         {"lenSvr", "-1", 14},                   {"lenSvr", "\"-1\"", 14},
        {"lenSvr", "9223372036854775807", 4}, {"lenSvr", "\"9223372036854775807\"", 4},
        {"lenSvr", "107374182401", 4},  {"lenLoc", "0.5", 14},                  {"lenLoc", "-100", 14},
        {"lenLoc", "4611686018427387904", 4}, {"lenLocSec", "\"x\"", 14},      {"lenLocSec", "-16", 14},
        {"blockSize", "\"16\"", 14},    {"blockSize", "4294967296", 14},
    };
    Json::Value encrypted = item("hostile.bin", 100);
    encrypted["encrypt"] = true;
    encrypted["blockSize"] = 16;
    encrypted["lenLocSec"] = Json::Int64(1) << 62;

    std::map<std::string, int> expected;
    for (const char* command : {"init_file", "add_file", "down_file"}) {
        for (std::size_t i = 0; i <= std::size(cases); ++i) {
            Json::Value v = i < std::size(cases) ? item("hostile.bin", 100) : encrypted;
            if (i < std::size(cases)) v[cases[i].member] = parseJson(cases[i].value);
            v["name"] = command;
            v["id"] = std::string(command) + "-" + std::to_string(i);
            expected[v["id"].asString()] = i < std::size(cases) ? cases[i].code : 4;
            page.send(v);
        }
    }
    const auto events =
        page.collectFor({"down_error", "down_complete", "down_stoped", "init_file_cmp", "add_file"}, kQuiet);
    for (const auto& [id, code] : expected) {
        SCOPED_TRACE(id);
        std::vector<Json::Value> ofItem;
        for (const Json::Value& event : events)
            if (event["id"] == id) ofItem.push_back(event);
        ASSERT_EQ(ofItem.size(), 1u) << jsonText(ofItem.empty() ? Json::Value() : ofItem.back());
        EXPECT_EQ(ofItem[0]["name"], "down_error") << jsonText(ofItem[0]);
        EXPECT_EQ(ofItem[0]["code"], code) << jsonText(ofItem[0]);
    }

    page.send(object({{"name", "init"}, {"config", object({{"Folder", folder().path()}})}}));
    EXPECT_TRUE(page.waitFor({"load_complete"}, "", std::chrono::seconds(1))) << "brannix does not answer";
    EXPECT_TRUE(std::filesystem::is_empty(folder().path()));
    EXPECT_TRUE(server().fileRequests().empty());
}

TEST_P(DownloadTest, SpeedLimitHoldsTheWholeFileNearTheLimit) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 2}, {"SpeedLimit", 1000000}})));
    const std::string md5 = serveFile("limited.bin", 4 * kRange);
    const Json::Value file = item("limited.bin", 4 * kRange);
    const auto start = std::chrono::steady_clock::now();
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(md5OfFile(localPath(file)), md5);
    const double rate = 4.0 * kRange / elapsed.count();
    EXPECT_GT(rate, 800000.0);
    EXPECT_LT(rate, 1200000.0);
}

TEST_P(DownloadTest, ProgressReportsTextsOnceASecond) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 2}})));
    serveFile("progress.bin", 4 * kRange);
    const Json::Value file = item("progress.bin", 4 * kRange);
    server().control(object({{"throttleGet", 800000}}));
    const auto start = std::chrono::steady_clock::now();
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    const auto ticks = page.seen("down_process");
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_LE(ticks.size(), static_cast<std::size_t>(seconds.count()) + 1) << "more than one progress event a second";
    for (const Json::Value& tick : ticks) {
        EXPECT_EQ(tick["id"], file["id"]);
        for (const char* text : {"percent", "time", "lenRecv", "speed", "elapsed"})
            EXPECT_TRUE(tick[text].isString()) << text;
        EXPECT_TRUE(tick["lenLoc"].isIntegral());
    }
    EXPECT_EQ(ticks.front()["elapsed"], "00:00:00");
    EXPECT_GT(ticks.back()["lenLoc"].asInt64(), 0);
}

TEST_P(DownloadTest, DownloadOutlivesItsPage) {
    Json::Value file = item("orphan.bin", 4 * kRange);
    const std::string md5 = serveFile("orphan.bin", 4 * kRange);
    {
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 2}})));
        server().control(object({{"throttleGet", 2000000}}));
        downFile(page, file);
        ASSERT_TRUE(waitForFileRequests(1, kFrameTimeout));
        page.close();
    }
    const auto deadline = std::chrono::steady_clock::now() + kDownloadTimeout;
    while (!databasesIn(folder().path()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(databasesIn(folder().path()).empty()) << "the download did not finish without its page";
    EXPECT_EQ(md5OfFile(localPath(file)), md5);

    Page next;
    ASSERT_NO_FATAL_FAILURE(openPage(next));
    file["id"] = "after-orphan";
    Json::Value end;
    server().control(object({{"throttleGet", 0}}));
    ASSERT_NO_FATAL_FAILURE(downloadWhole(next, file, end));
    EXPECT_EQ(end["name"], "down_complete") << jsonText(end);
}

TEST_P(DownloadTest, EncryptedFilesAreDecryptedInPlace) {
    const std::string key = "connection-key-1";
    useServerWithKey(key);
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, withKey(key)));
    struct Case {
        std::uint64_t size;
        int blockSize;
    };
    // The last case crosses the 100 MiB decryption window inside an encrypted block.
    const Case cases[] = {{1000, 1048576}, {kTwoAndAHalf, 1048576}, {105 * kRange + 1000, 1000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        const std::string name = "secret-" + std::to_string(c.size) + ".bin";
        const std::string md5 = serveFile(name, c.size);
        const Json::Value file = encryptedItem(name, c.blockSize);
        ASSERT_EQ(file["lenSvr"].asUInt64(), c.size);
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
        EXPECT_EQ(std::filesystem::file_size(localPath(file)), c.size);
        EXPECT_EQ(md5OfFile(localPath(file)), md5);
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder().path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left.size(), std::size(cases)) << "temporary or database files were left behind";
}

// What brannix makes in a folder that other users may write is the user's alone (0600): the
// file, its block database and the decrypted file that replaces an encrypted one. Elsewhere a
// file keeps the user's umask.
TEST_P(DownloadTest, FilesMadeInAFolderOthersMayWriteAreTheUsersAlone) {
    const std::string key = "connection-key-1";
    useServerWithKey(key);
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, withKey(key)));
    const std::string shared = folder().file("shared");
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms::all);
    serveFile("plain.bin", kRange);
    serveFile("secret.bin", kRange);
    struct Case {
        const char* id;
        Json::Value item;
        std::string folderLoc;
        mode_t mode;
    };
    const Case cases[] = {{"in-shared-folder", item("plain.bin", kRange), shared, 0600},
                          {"decrypted-in-shared-folder", encryptedItem("secret.bin", 1048576), shared, 0600},
                          {"in-own-folder", item("plain.bin", kRange), folder().path(), 0666 & ~currentUmask()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Json::Value file = c.item;
        file["id"] = c.id;
        file["folderLoc"] = c.folderLoc;
        ASSERT_NO_FATAL_FAILURE(initFile(page, file));
        const std::vector<std::string> databases = databasesIn(c.folderLoc);
        ASSERT_EQ(databases.size(), 1u);
        EXPECT_EQ(permissionsOf(databases.front()), c.mode);
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
        EXPECT_EQ(permissionsOf(c.folderLoc + "/" + file["nameLoc"].asString()), c.mode);
    }
}

// Without a "Folder", files go to the user's download folder, made when missing: the one the XDG
// user dirs name, else ~/Downloads; never one that other users may write (the item then ends
// with 7, as without any folder).
TEST_P(DownloadTest, WithoutAFolderFilesGoToTheUsersDownloadFolder) {
    Page page;
    ASSERT_TRUE(page.open(programPort()));
    const ScratchDir elsewhere;
    const std::string shared = elsewhere.file("shared");
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms::all);
    const std::string md5 = serveFile("default.bin", kRange);
    struct Case {
        const char* id;
        std::string userDirsName;  // XDG_DOWNLOAD_DIR; empty: no user dirs file
        std::string landsIn;       // empty: nowhere
    };
    const Case cases[] = {{"no-user-dirs", "", process().home() + "/Downloads"},
                          {"user-dirs-name-a-missing-folder", elsewhere.file("mine/dl"), elsewhere.file("mine/dl")},
                          {"user-dirs-name-a-shared-folder", shared, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::filesystem::remove(configHome().file("user-dirs.dirs"));
        if (!c.userDirsName.empty())
            configHome().write("user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + c.userDirsName + "\"\n");
        page.send(object({{"name", "init"}, {"config", object({{"ThreadBlock", 2}})}}));
        ASSERT_TRUE(page.waitFor({"load_complete"}, "", kFrameTimeout)) << "no load_complete";
        Json::Value file = item("default.bin", kRange);
        file["id"] = c.id;
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        if (c.landsIn.empty()) {
            EXPECT_EQ(end["name"], "down_error") << jsonText(end);
            EXPECT_EQ(end["code"], 7) << jsonText(end);
        } else {
            ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
            EXPECT_EQ(md5OfFile(c.landsIn + "/default.bin"), md5);
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(shared));
}

TEST_P(DownloadTest, EncryptedItemThatCannotBeCutFailsBeforeAnyRequest) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, withKey("connection-key-1")));
    serveFile("uncut.bin", 1000);
    for (const int blockSize : {0, 1000}) {
        SCOPED_TRACE("blockSize " + std::to_string(blockSize));
        Json::Value file = item("uncut.bin", 1000);
        file["id"] = "uncut-" + std::to_string(blockSize);
        file["encrypt"] = true;
        file["lenLocSec"] = 1008;
        file["blockSize"] = blockSize;
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
        EXPECT_EQ(end["name"], "down_error") << jsonText(end);
        EXPECT_EQ(end["code"], 14) << jsonText(end);
    }
    EXPECT_TRUE(server().fileRequests().empty());
}

// The bytes asked for by the requests for the server file `target` ("/files/<name>").
std::uint64_t bytesAskedFor(const std::vector<Json::Value>& requests, const std::string& target) {
    std::vector<Json::Value> of;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(of),
                 [&target](const Json::Value& r) { return r["target"].asString() == target; });
    return bytesAsked(of);
}

// A page that reloads (its stop never got through) sends the same command for the same id on
// its new connection: the running download is handed to it, never run a second time beside the
// first. An encrypted file whose plain length is a multiple of 16 would otherwise be decrypted
// twice, the second time over plain bytes.
TEST_P(DownloadTest, ReloadedPageTakesItsRunningDownloadBack) {
    const std::string key = "connection-key-1";
    useServerWithKey(key);
    constexpr std::uint64_t kSize = 6 * kRange;
    const std::string md5 = serveFile("reload.bin", kSize);
    struct Case {
        const char* name;
        Json::Value file;
    };
    Json::Value encrypted = encryptedItem("reload.bin", 1048576);
    encrypted["id"] = "reload-encrypted";
    Json::Value plain = item("reload.bin", kSize);
    plain["id"] = "reload-plain";
    plain["f_id"] = "f-reload-plain";
    plain["nameLoc"] = "reload-plain.bin";
    for (const Case& c : {Case{"plain", plain}, Case{"encrypted", encrypted}}) {
        SCOPED_TRACE(c.name);
        const std::string id = c.file["id"].asString();
        const Json::Value config = object({{"ThreadBlock", 2}, {"security", withKey(key)["security"]}});
        server().control(object({{"throttleGet", 1000000}}));
        {
            Page first;
            ASSERT_NO_FATAL_FAILURE(openPage(first, config));
            downFile(first, c.file);
            ASSERT_TRUE(first.waitFor({"down_process"}, id, kFrameTimeout)) << "no progress";
            first.close();
        }
        Page second;
        ASSERT_NO_FATAL_FAILURE(openPage(second, config));
        downFile(second, c.file);
        server().control(object({{"throttleGet", 0}}));
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(finalEvent(second, c.file, end));
        ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
        EXPECT_TRUE(second.collectFor({"down_stoped", "down_error", "down_complete"}, kQuiet).empty())
            << "a second final event";
        EXPECT_EQ(md5OfFile(localPath(c.file)), md5);
        const std::string target = "/files/" + std::filesystem::path(c.file["fileUrl"].asString()).filename().string();
        EXPECT_EQ(bytesAskedFor(server().fileRequests(), target), c.file["encrypt"].asBool()
                                                                     ? c.file["lenLocSec"].asUInt64()
                                                                     : kSize)
            << "every byte is asked for once";
        EXPECT_EQ(occurrences(process().output(), "download " + id + " started"), 1u);
    }
}

// Two pages open at once: the one that names a running download last gets its events; the
// other one's stop no longer reaches it.
TEST_P(DownloadTest, TheNewestOfTwoOpenPagesTakesTheDownload) {
    const std::string md5 = serveFile("tabs.bin", 4 * kRange);
    const Json::Value file = item("tabs.bin", 4 * kRange);
    const std::string id = file["id"].asString();
    Page first;
    Page second;
    ASSERT_NO_FATAL_FAILURE(openPage(first, object({{"ThreadBlock", 1}})));
    ASSERT_NO_FATAL_FAILURE(openPage(second, object({{"ThreadBlock", 1}})));
    server().control(object({{"throttleGet", 1000000}}));
    downFile(first, file);
    ASSERT_TRUE(first.waitFor({"down_process"}, id, kFrameTimeout)) << "no progress";
    downFile(second, file);
    ASSERT_TRUE(second.waitFor({"down_process"}, id, kFrameTimeout)) << "the second page hears nothing";
    first.collectFor({}, kSilence);  // what reached the first page before the hand-over
    first.send(object({{"name", "stop_file"}, {"id", id}}));
    server().control(object({{"throttleGet", 0}}));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(finalEvent(second, file, end));
    EXPECT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(md5OfFile(localPath(file)), md5);
    EXPECT_TRUE(first.collectFor({"down_stoped", "down_error", "down_complete", "down_process"}, kSilence).empty())
        << "the first page still hears the download";
    EXPECT_EQ(bytesAskedFor(server().fileRequests(), "/files/tabs.bin"), 4 * kRange);
}

// The page's stop at unload and its close arrive together: the stop still runs, and the page
// that comes back resumes from what the stopped download saved.
TEST_P(DownloadTest, AStopSentJustBeforeTheCloseStillRuns) {
    const std::string md5 = serveFile("unload.bin", 4 * kRange);
    const Json::Value file = item("unload.bin", 4 * kRange);
    const std::string id = file["id"].asString();
    server().control(object({{"throttleGet", 200000}}));
    {
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 2}})));
        downFile(page, file);
        std::optional<Json::Value> progress;
        do
            progress = page.waitFor({"down_process"}, id, kFrameTimeout);
        while (progress && (*progress)["lenLoc"].asUInt64() == 0);
        ASSERT_TRUE(progress) << "no progress";
        page.send(object({{"name", "stop_file"}, {"id", id}, {"tip", false}}));
        page.close();
    }
    EXPECT_TRUE(process().waitForOutput("download " + id + " ended", kFrameTimeout)) << "the stop was lost";
    ASSERT_EQ(databasesIn(folder().path()).size(), 1u) << "the stopped download keeps its database";
    const std::size_t firstRun = server().fileRequests().size();

    server().control(object({{"throttleGet", 0}}));
    Page next;
    ASSERT_NO_FATAL_FAILURE(openPage(next));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downloadWhole(next, file, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(md5OfFile(localPath(file)), md5);
    const auto all = server().fileRequests();
    EXPECT_LT(bytesAsked({all.begin() + static_cast<std::ptrdiff_t>(firstRun), all.end()}), 4 * kRange)
        << "the resume asked again for bytes saved before the stop";
}

TEST_P(DownloadTest, FullDiskEndsWithCode15) {
    const std::string mountPoint = folder().file("tiny");
    testsupport::TinyFileSystem tiny(mountPoint);
    if (!tiny.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"Folder", mountPoint}})));
    serveFile("big.bin", 4 * kRange);
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, item("big.bin", 4 * kRange), end));
    EXPECT_EQ(end["name"], "down_error") << jsonText(end);
    EXPECT_EQ(end["code"], 15) << jsonText(end);
    EXPECT_TRUE(server().fileRequests().empty());
}

// A disk that fills while the file is being written (ext2 reserves nothing, so the writes
// themselves meet the full disk) ends the download with "down_error" 15, not as a stop, and the
// block database stays for a resume.
TEST_P(DownloadTest, DiskFillingMidDownloadEndsWithCode15) {
    const std::string mountPoint = folder().file("ext2");
    const testsupport::LoopFileSystem disk(mountPoint, 4 * kRange);
    if (!disk.mounted())
        GTEST_SKIP() << "no small ext2 disk here: " << disk.problem();
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"Folder", mountPoint}, {"ThreadBlock", 1}})));
    serveFile("fills.bin", 2 * kRange);
    const Json::Value file = item("fills.bin", 2 * kRange);
    server().control(object({{"throttleGet", 1000000}}));
    downFile(page, file);
    ASSERT_TRUE(waitForBytesOnDisk(mountPoint + "/fills.bin", kDownloadTimeout)) << "the file was never written";
    ASSERT_TRUE(disk.fill());
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, file, end));
    EXPECT_EQ(end["name"], "down_error") << jsonText(end);
    EXPECT_EQ(end["code"], 15) << jsonText(end);
    EXPECT_EQ(databasesIn(mountPoint).size(), 1u) << "the block database stays for a resume";
}

TEST_P(DownloadTest, StockNginxServesTheRangesOfAWholeDownload) {
    testsupport::NginxProcess nginx(server().root().path());
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"ThreadBlock", 3}})));
    const std::string md5 = serveFile("nginx.bin", kTwoAndAHalf);
    Json::Value file = item("nginx.bin", kTwoAndAHalf);
    file["fileUrl"] = nginx.url("/files/nginx.bin");
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(downloadWhole(page, file, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    EXPECT_EQ(md5OfFile(localPath(file)), md5);

    std::set<std::string> ranges;
    for (const auto& entry : nginx.waitForAccessLog(3)) {
        EXPECT_EQ(entry.status, 206);
        EXPECT_EQ(entry.headers.at("id"), "f-nginx.bin");
        ranges.insert(entry.range);
    }
    EXPECT_EQ(ranges, (std::set<std::string>{"bytes=0-1048575", "bytes=1048576-2097151", "bytes=2097152-2499999"}));
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Brannix, DownloadTest, ::testing::Values(brannix()), programName);

}  // namespace integration
