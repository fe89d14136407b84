// Whole folders uploaded by the real quorel to the real test server, the page's part played by
// the test: scan into the folder's database, hash several files at once, post several files at
// once, stop and resume, a kill in the middle, the limits, trees that loop or change.

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/integration/FolderUploadFixture.h"
#include "tests/integration/PageCrypto.h"

namespace integration {
namespace {

namespace fs = std::filesystem;

// Small blocks and a save every second, so that a slow server makes a run last long enough for a
// stop or a kill to land in its middle.
constexpr std::uint64_t kSmallBlock = 32768;
constexpr int kSavePeriodSeconds = 1;
constexpr int kInFlight = 3;
// Bytes a second the server reads of one block request: 8 small blocks a second per file in flight.
constexpr std::uint64_t kSlowRate = 262144;
const char* const kFinalEvents[] = {"post_complete", "post_error", "post_stoped"};

// The configuration of the edge tests with the members of `extra` added or replaced.
Json::Value edgeConfig(const Json::Value& extra = Json::Value(Json::objectValue)) {
    Json::Value config = object({{"RangeSize", Json::UInt64(kSmallBlock)},
                                 {"ProcSaveTm", kSavePeriodSeconds},
                                 {"FolderThread", kInFlight},
                                 {"Md5Thread", 2}});
    for (const std::string& key : extra.getMemberNames())
        config[key] = extra[key];
    return config;
}

// `count` files of `size` bytes spread over four sub-folders.
FolderUploadFixture::Tree evenTree(int count, std::uint64_t size) {
    FolderUploadFixture::Tree tree;
    for (int i = 0; i < count; ++i)
        tree["d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin"] = size;
    return tree;
}

std::size_t finalEventsSeen(const Page& page) {
    std::size_t count = 0;
    for (const char* name : kFinalEvents)
        count += page.seen(name).size();
    return count;
}

// The file of a folder's "files" whose "pathRel" is `rel` (null when there is none).
Json::Value fileAt(const Json::Value& files, const std::string& rel) {
    for (const Json::Value& file : files)
        if (file["pathRel"].asString() == rel)
            return file;
    return Json::Value();
}

class FolderUploadTest : public FolderUploadFixture {
protected:
    // Scans and hashes a folder, lets `change` alter its file "sub/victim.bin", then posts the
    // folder: the run ends with "post_error" `code`, carrying that file's members for code 6.
    void expectChangedFileFailsThePost(const std::string& name, const std::function<void(const std::string&)>& change,
                                       int code);
};

void FolderUploadTest::expectChangedFileFailsThePost(const std::string& name,
                                                     const std::function<void(const std::string&)>& change, int code) {
    SCOPED_TRACE(name);
    constexpr std::uint64_t kVictimSize = 2 * kSmallBlock + 5;
    const Tree tree = {{"first.bin", 3 * kSmallBlock}, {"sub/victim.bin", kVictimSize}, {"last.bin", 3 * kSmallBlock}};
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, edgeConfig()));
    std::string root;
    Json::Value record, scanned, checked, posted;
    ASSERT_NO_FATAL_FAILURE(scanTree(page, name, tree, root, record, scanned));
    ASSERT_NO_FATAL_FAILURE(checkFolder(page, record, checked));
    ASSERT_EQ(checked["name"], "md5_complete") << jsonText(checked);
    const std::string victim = root + "/sub/victim.bin";
    change(victim);

    ASSERT_NO_FATAL_FAILURE(postFolder(page, record, posted));
    ASSERT_EQ(posted["name"], "post_error") << jsonText(posted);
    EXPECT_EQ(posted["value"].asInt(), code);
    EXPECT_EQ(posted["id"], record["id"]);
    if (code == 6) {
        EXPECT_EQ(posted["pathRel"], "sub/victim.bin");
        EXPECT_EQ(posted["nameLoc"], "victim.bin");
        EXPECT_EQ(posted["pathLoc"], victim);
        EXPECT_EQ(posted["lenLoc"].asUInt64(), kVictimSize);
        EXPECT_EQ(posted["pid"], fileAt(scanned["files"], "sub/victim.bin")["pid"]);
    }
    page.collectFor({"post_complete"}, kSilence);
    EXPECT_EQ(finalEventsSeen(page), 1u);
    EXPECT_NE(databaseOf(root), "") << "a failed run keeps the folder database";
}

const FolderUploadFixture::Tree kMixedTree = {
    {"top.bin", 3 * kBlock + 123},
    {"empty.txt", 0},
    {"with space/é ü.txt", 5000},
    {"a/b/c/deep.bin", kBlock},
    {"a/b/side.bin", 70000},
    {"a/nothing inside/", 0},
    {"z/last.bin", 2 * kBlock},
};

TEST_P(FolderUploadTest, WholeRoadLeavesEveryFileExactOnTheServer) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"Md5Thread", 2}, {"FolderThread", 3}})));
    const std::string root = writeTree("photos", kMixedTree);
    Json::Value record, scanned, checked, posted;
    ASSERT_NO_FATAL_FAILURE(addFolder(page, root, record, object({{"album", "summer"}})));
    ASSERT_NO_FATAL_FAILURE(scanFolder(page, record, scanned));
    ASSERT_EQ(scanned["name"], "scan_complete") << jsonText(scanned);
    EXPECT_EQ(scanned["filesCount"].asInt(), 6);
    EXPECT_EQ(scanned["foldersCount"].asInt(), 6);
    EXPECT_EQ(scanned["files"].size(), 6u);

    ASSERT_NO_FATAL_FAILURE(checkFolder(page, record, checked));
    ASSERT_EQ(checked["name"], "md5_complete") << jsonText(checked);
    const Json::Value& files = checked["data"]["files"];
    ASSERT_EQ(files.size(), 6u);
    std::set<std::string> paths;
    for (const Json::Value& file : files) {
        paths.insert(file["pathRel"].asString());
        const std::string expected = file["lenLoc"].asUInt64() == 0 ? "" : md5OfFile(file["pathLoc"].asString());
        EXPECT_EQ(file["md5"].asString(), expected) << file["pathRel"].asString();
    }
    EXPECT_EQ(paths, (std::set<std::string>{"top.bin", "empty.txt", "with space/é ü.txt", "a/b/c/deep.bin",
                                            "a/b/side.bin", "z/last.bin"}));

    ASSERT_NO_FATAL_FAILURE(postFolder(page, record, posted));
    ASSERT_EQ(posted["name"], "post_complete") << jsonText(posted);
    EXPECT_EQ(posted["completes"].asInt(), 6);
    EXPECT_EQ(posted["fileCount"].asInt(), 6);
    expectAllStored(files);
    EXPECT_EQ(resumeFileOf(root), "") << "the folder database outlived the upload";

    const auto ticks = page.seen("post_process");
    ASSERT_FALSE(ticks.empty());
    for (const char* member : {"percent", "time", "lenSvr", "lenPost", "speed", "fileIndex", "fileCount"})
        EXPECT_TRUE(ticks.front().isMember(member)) << member;
    for (const Json::Value& block : server().blockRequests())
        EXPECT_EQ(requestHeader(block, "album"), "summer");
}

// A server that resets every fourth block request's connection: with "BlockRetry" each such block
// is sent again and the whole folder arrives; without it the first reset fails the folder.
TEST_P(FolderUploadTest, BlockRetryCarriesAFolderPastResetConnections) {
    for (const int retries : {3, 0}) {
        SCOPED_TRACE("BlockRetry " + std::to_string(retries));
        server().reset();
        server().control(object({{"resetEvery", 4}}));
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, object({{"FolderThread", 3}, {"BlockRetry", retries}})));
        const std::string root = writeTree("flaky-" + std::to_string(retries), kMixedTree);
        Json::Value record, scanned, checked, posted;
        ASSERT_NO_FATAL_FAILURE(addFolder(page, root, record));
        ASSERT_NO_FATAL_FAILURE(scanFolder(page, record, scanned));
        ASSERT_NO_FATAL_FAILURE(checkFolder(page, record, checked));
        ASSERT_EQ(checked["name"], "md5_complete") << jsonText(checked);
        ASSERT_NO_FATAL_FAILURE(postFolder(page, record, posted));
        if (retries > 0) {
            ASSERT_EQ(posted["name"], "post_complete") << jsonText(posted);
            expectAllStored(checked["data"]["files"]);
            // 10 blocks, and one more for each reset (every fourth request, retries included).
            EXPECT_EQ(server().blockRequests().size(), 13u);
        } else {
            EXPECT_EQ(posted["name"], "post_error") << jsonText(posted);
        }
    }
}

// Several blocks of each file in flight ("ThreadBlock"), over a server that resets every fourth
// block request: each reset block is sent again on its own and every file arrives exact.
TEST_P(FolderUploadTest, BlocksInFlightCarryAFolderPastResetConnections) {
    server().control(object({{"resetEvery", 4}}));
    Page page;
    ASSERT_NO_FATAL_FAILURE(
        openPage(page, object({{"FolderThread", 2}, {"ThreadBlock", 3}, {"KeepAlive", true}, {"BlockRetry", 3}})));
    const std::string root = writeTree("in-flight", kMixedTree);
    Json::Value record, scanned, checked, posted;
    ASSERT_NO_FATAL_FAILURE(addFolder(page, root, record));
    ASSERT_NO_FATAL_FAILURE(scanFolder(page, record, scanned));
    ASSERT_NO_FATAL_FAILURE(checkFolder(page, record, checked));
    ASSERT_EQ(checked["name"], "md5_complete") << jsonText(checked);
    ASSERT_NO_FATAL_FAILURE(postFolder(page, record, posted));
    ASSERT_EQ(posted["name"], "post_complete") << jsonText(posted);
    expectAllStored(checked["data"]["files"]);
    // 10 blocks, and one more for each reset (every fourth request, retries included).
    EXPECT_EQ(server().blockRequests().size(), 13u);
    for (const Json::Value& tick : page.seen("post_process"))
        EXPECT_LE(std::stod(tick["percent"].asString()), 100.0) << jsonText(tick);
}

// Run 1 is stopped with tip, run 2 without, run 3 completes. A stop saves the run's progress
// before the run ends, so the next run sends no file recorded complete, and resends at most
// what was in flight when the stop came.
TEST_P(FolderUploadTest, StopsFromThePageAreAnnouncedOnlyWithTipAndResumeWithoutCompletedFiles) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, edgeConfig()));
    constexpr std::uint64_t kFileSize = 3 * kSmallBlock;
    const Tree tree = evenTree(12, kFileSize);
    std::string root;
    Json::Value record, scanned, posted;
    ASSERT_NO_FATAL_FAILURE(scanTree(page, "stopped", tree, root, record, scanned));
    const std::string database = databaseOf(root);
    server().control(object({{"throttle", Json::UInt64(kSlowRate)}}));

    std::vector<std::size_t> runStarts;
    std::vector<std::set<std::string>> completeAtStop;
    for (const bool tip : {true, false}) {
        SCOPED_TRACE(tip ? "stop with tip" : "stop without tip");
        runStarts.push_back(server().blockRequests().size());
        sendFolderCommand(page, "post_folder", record);
        // About 5 files before the first stop, 9 before the second.
        ASSERT_NO_FATAL_FAILURE(waitForBlocks(tip ? 15 : 27));
        stopFolder(page, record, tip);
        // The stop waits for the run's end: after the barrier the run has saved and announced.
        ASSERT_NO_FATAL_FAILURE(barrier(page));
        page.collectFor({"post_stoped"}, kSilence);
        EXPECT_EQ(page.seen("post_stoped").size(), 1u);
        EXPECT_EQ(finalEventsSeen(page), 1u);
        completeAtStop.push_back(completeIds(database));
    }
    ASSERT_FALSE(completeAtStop[0].empty()) << "no file was complete at the first stop";
    EXPECT_GT(completeAtStop[1].size(), completeAtStop[0].size());

    server().control(object({{"throttle", 0}}));
    runStarts.push_back(server().blockRequests().size());
    ASSERT_NO_FATAL_FAILURE(postFolder(page, record, posted));
    ASSERT_EQ(posted["name"], "post_complete") << jsonText(posted);
    EXPECT_EQ(posted["completes"].asInt(), 12);
    expectAllStored(scanned["files"]);
    EXPECT_EQ(databaseOf(root), "");
    page.collectFor({"post_complete"}, kSilence);
    EXPECT_EQ(finalEventsSeen(page), 2u);

    const auto blocks = server().blockRequests();
    for (std::size_t run = 1; run < runStarts.size(); ++run) {
        const std::size_t end = run + 1 < runStarts.size() ? runStarts[run + 1] : blocks.size();
        const auto sent = blockIds(blocks, runStarts[run], end);
        for (std::size_t stop = 0; stop < run; ++stop)
            for (const std::string& id : completeAtStop[stop])
                EXPECT_EQ(sent.count(id), 0u) << "run " << run + 1 << " sent file " << id << " again";
    }
    // Per stop and file in flight: a block the server read from its socket after the stop cut
    // the transfer off, and a restart from block 0 of a file whose saved count is exactly one
    // block.
    const std::uint64_t bound = 2u * kInFlight * 2 * kSmallBlock;
    const std::uint64_t resent = blockBytes(blocks) - totalSize(tree);
    EXPECT_LE(resent, bound);
    std::cout << "bytes sent again after two stops: " << resent << " of at most " << bound << std::endl;
}

TEST_P(FolderUploadTest, AKillInTheMiddleLosesAtMostOneSavePeriod) {
    const Json::Value config = edgeConfig();
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, config));
    const Tree tree = evenTree(24, 5 * kSmallBlock);
    std::string root;
    Json::Value record, scanned, posted;
    ASSERT_NO_FATAL_FAILURE(scanTree(page, "killed", tree, root, record, scanned));
    server().control(object({{"throttle", Json::UInt64(kSlowRate)}}));
    sendFolderCommand(page, "post_folder", record);
    ASSERT_NO_FATAL_FAILURE(waitForBlocks(60));  // half the blocks
    process().killNow();
    const std::set<std::string> recorded = completeIds(databaseOf(root));
    ASSERT_FALSE(recorded.empty()) << "no file was recorded complete before the kill";

    server().control(object({{"throttle", 0}}));
    ASSERT_NO_FATAL_FAILURE(restartProgram());
    const std::size_t firstRun = server().blockRequests().size();
    Page again;
    ASSERT_NO_FATAL_FAILURE(openPage(again, config));
    ASSERT_NO_FATAL_FAILURE(postFolder(again, record, posted));
    ASSERT_EQ(posted["name"], "post_complete") << jsonText(posted);
    EXPECT_EQ(posted["completes"].asInt(), 24);
    expectAllStored(scanned["files"]);

    const auto blocks = server().blockRequests();
    const auto resumed = blockIds(blocks, firstRun);
    for (const std::string& id : recorded)
        EXPECT_EQ(resumed.count(id), 0u) << "file " << id << " was recorded complete and sent again";
    // The kill loses what the server took since the last save: one save period of every file
    // in flight at the server's rate; and per file in flight three blocks: the one half read at
    // that save, the one the server still reads from its socket after the kill, and a restart
    // from block 0 of a file whose saved count is exactly one block.
    const std::uint64_t bound = kSlowRate * kInFlight * kSavePeriodSeconds + 3 * kInFlight * kSmallBlock;
    const std::uint64_t resent = blockBytes(blocks) - totalSize(tree);
    EXPECT_LE(resent, bound);
    std::cout << "bytes sent again after the kill: " << resent << " of at most " << bound << std::endl;
}

TEST_P(FolderUploadTest, FolderLimitsEndTheScanAndTheCheckWithTheirCodes) {
    struct Case {
        const char* key;
        Json::Value value;
        int scanCode;
        bool databaseKept;
        int checkCode;
    };
    // 3 files and 1 folder, 1210 bytes, the largest 600.
    const Tree tree = {{"a.bin", 600}, {"b.bin", 600}, {"c/d.bin", 10}};
    const Case cases[] = {
        {"FdChildLimit", 3, 7, true, 7},
        {"FdSizeLimit", 1209, 8, true, 8},
        // The scan stops at the file and deletes the database; the check then finds none.
        {"FileSizeLimit", "599", 9, false, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Page page;
        ASSERT_NO_FATAL_FAILURE(openPage(page, edgeConfig(object({{c.key, c.value}}))));
        const std::string root = writeTree(c.key, tree);
        Json::Value record, scanned, checked;
        ASSERT_NO_FATAL_FAILURE(addFolder(page, root, record));
        ASSERT_NO_FATAL_FAILURE(scanFolder(page, record, scanned));
        EXPECT_EQ(scanned["name"], "post_error") << jsonText(scanned);
        EXPECT_EQ(scanned["value"].asInt(), c.scanCode);
        EXPECT_EQ(databaseOf(root) != "", c.databaseKept);
        ASSERT_NO_FATAL_FAILURE(checkFolder(page, record, checked));
        EXPECT_EQ(checked["name"], "post_error") << jsonText(checked);
        EXPECT_EQ(checked["value"].asInt(), c.checkCode);
        page.collectFor({"scan_complete", "md5_complete"}, kSilence);
        EXPECT_TRUE(page.seen("scan_complete").empty());
        EXPECT_TRUE(page.seen("md5_complete").empty());
    }
}

TEST_P(FolderUploadTest, LinksBackToAnAncestorAreScannedOnce) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, edgeConfig()));
    const std::string root = writeTree("looped", {{"top.bin", 1000}, {"a/one.bin", 40000}, {"a/b/two.bin", 70000}});
    fs::create_directory_symlink("../..", root + "/a/b/back");
    fs::create_directory_symlink("..", root + "/a/up");
    Json::Value record, scanned, posted;
    ASSERT_NO_FATAL_FAILURE(addFolder(page, root, record));
    ASSERT_NO_FATAL_FAILURE(scanFolder(page, record, scanned));
    ASSERT_EQ(scanned["name"], "scan_complete") << jsonText(scanned);
    EXPECT_EQ(scanned["filesCount"].asInt(), 3);
    EXPECT_EQ(scanned["foldersCount"].asInt(), 2);
    std::multiset<std::string> paths;
    for (const Json::Value& file : scanned["files"])
        paths.insert(file["pathRel"].asString());
    EXPECT_EQ(paths, (std::multiset<std::string>{"top.bin", "a/one.bin", "a/b/two.bin"}));

    ASSERT_NO_FATAL_FAILURE(postFolder(page, record, posted));
    ASSERT_EQ(posted["name"], "post_complete") << jsonText(posted);
    EXPECT_EQ(posted["completes"].asInt(), 3);
    expectAllStored(scanned["files"]);
}

TEST_P(FolderUploadTest, TheFilterKeepsOnlyNamesEndingInItsExtensions) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, edgeConfig(object({{"FileFilter", "txt,jpg"}}))));
    const Tree tree = {{"a.txt", 100}, {"b.JPG", 200}, {"c.png", 300}, {"sub/d.xjpg", 400}, {"sub/e.txt.bak", 500}};
    std::string root;
    Json::Value record, scanned, posted;
    ASSERT_NO_FATAL_FAILURE(scanTree(page, "filtered", tree, root, record, scanned));
    EXPECT_EQ(scanned["filesCount"].asInt(), 3);
    EXPECT_EQ(scanned["lenLoc"].asUInt64(), 700u);
    std::set<std::string> paths;
    for (const Json::Value& file : scanned["files"])
        paths.insert(file["pathRel"].asString());
    // A plain suffix test, whatever the case: "jpg" also takes "d.xjpg".
    EXPECT_EQ(paths, (std::set<std::string>{"a.txt", "b.JPG", "sub/d.xjpg"}));

    ASSERT_NO_FATAL_FAILURE(postFolder(page, record, posted));
    ASSERT_EQ(posted["name"], "post_complete") << jsonText(posted);
    expectAllStored(scanned["files"]);
    const auto ids = blockIds(server().blockRequests());
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);
}

TEST_P(FolderUploadTest, AFileChangedAfterTheCheckStopsThePostWithItsCode) {
    expectChangedFileFailsThePost("deleted", [](const std::string& path) { fs::remove(path); }, 6);
    expectChangedFileFailsThePost(
        "grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }, 2);
    expectChangedFileFailsThePost("shrunk", [](const std::string& path) { fs::resize_file(path, 10); }, 2);
}

// A folder's file written in place (same size) while it is sent fails the run with 2; the next
// run sends that file again whole, so the server ends with the new version, not a mix.
TEST_P(FolderUploadTest, AFileWrittenWhileItIsSentGoesUpAgainWhole) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, edgeConfig()));
    std::string root;
    Json::Value record, scanned, posted;
    ASSERT_NO_FATAL_FAILURE(scanTree(page, "rewritten", {{"only.bin", 40 * kSmallBlock}}, root, record, scanned));
    server().control(object({{"throttle", Json::UInt64(kSlowRate)}}));
    sendFolderCommand(page, "post_folder", record);
    ASSERT_NO_FATAL_FAILURE(waitForBlocks(3));
    overwriteInPlace(root + "/only.bin");
    server().control(object({{"throttle", 0}}));
    ASSERT_NO_FATAL_FAILURE(folderEvent(page, record, "post", posted));
    ASSERT_EQ(posted["name"], "post_error") << jsonText(posted);
    EXPECT_EQ(posted["value"].asInt(), 2) << jsonText(posted);

    const std::size_t before = server().blockRequests().size();
    ASSERT_NO_FATAL_FAILURE(postFolder(page, record, posted));
    ASSERT_EQ(posted["name"], "post_complete") << jsonText(posted);
    expectAllStored(scanned["files"]);
    EXPECT_EQ(server().blockRequests().size() - before, 40u) << "the file went up again whole";
}

TEST_P(FolderUploadTest, AnUnreadableFileStopsThePostWith6) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads a file whatever its mode";
    expectChangedFileFailsThePost(
        "unreadable", [](const std::string& path) { fs::permissions(path, fs::perms::none); }, 6);
}

TEST_P(FolderUploadTest, StageCommandsForARunningFolderAreIgnored) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, edgeConfig()));
    const Tree tree = evenTree(6, 2 * kSmallBlock);
    std::string root;
    Json::Value record, scanned, posted;
    ASSERT_NO_FATAL_FAILURE(scanTree(page, "busy", tree, root, record, scanned));
    server().control(object({{"throttle", Json::UInt64(kSlowRate)}}));
    // About half a second of upload; the commands after the first arrive while it runs.
    for (const char* command : {"post_folder", "post_folder", "scan_folder", "check_folder"})
        sendFolderCommand(page, command, record);
    ASSERT_NO_FATAL_FAILURE(postFolder(page, record, posted));
    ASSERT_EQ(posted["name"], "post_complete") << jsonText(posted);
    page.collectFor({"post_complete", "post_error", "scan_complete", "md5_complete"}, kSilence);
    EXPECT_EQ(finalEventsSeen(page), 1u);
    EXPECT_EQ(page.seen("scan_complete").size(), 1u) << "only the scan before the run";
    EXPECT_TRUE(page.seen("md5_complete").empty());
    EXPECT_TRUE(page.seen("md5_process").empty());
    expectAllStored(scanned["files"]);
    // One run: every block once.
    const auto blocks = server().blockRequests();
    std::set<std::pair<std::string, std::string>> distinct;
    for (const Json::Value& block : blocks)
        distinct.emplace(requestHeader(block, "id"), requestHeader(block, "blockIndex"));
    EXPECT_EQ(blocks.size(), 12u);
    EXPECT_EQ(distinct.size(), blocks.size());
}

// A page that reloads without its stop getting through sends "post_folder" again on its new
// connection: the running upload is handed to it, and every block goes up once.
TEST_P(FolderUploadTest, ReloadedPageTakesItsRunningFolderUploadBack) {
    const Tree tree = evenTree(8, 3 * kSmallBlock);
    std::string root;
    Json::Value record, scanned, posted;
    {
        Page first;
        ASSERT_NO_FATAL_FAILURE(openPage(first, edgeConfig()));
        ASSERT_NO_FATAL_FAILURE(scanTree(first, "reload", tree, root, record, scanned));
        server().control(object({{"throttle", Json::UInt64(kSlowRate)}}));
        sendFolderCommand(first, "post_folder", record);
        ASSERT_NO_FATAL_FAILURE(waitForBlocks(3));
        first.close();
    }
    const std::string id = record["id"].asString();
    const std::string started = "upload " + id + " started";
    const std::size_t startsBefore = occurrences(process().output(), started);

    Page second;
    ASSERT_NO_FATAL_FAILURE(openPage(second, edgeConfig()));
    sendFolderCommand(second, "post_folder", record);
    server().control(object({{"throttle", 0}}));
    ASSERT_NO_FATAL_FAILURE(folderEvent(second, record, "post", posted));
    ASSERT_EQ(posted["name"], "post_complete") << jsonText(posted);
    EXPECT_EQ(posted["completes"].asInt(), 8);
    expectAllStored(scanned["files"]);
    second.collectFor({"post_complete"}, kSilence);
    EXPECT_EQ(finalEventsSeen(second), 1u);
    EXPECT_EQ(occurrences(process().output(), started), startsBefore) << "a second worker started for the folder";
    const auto blocks = server().blockRequests();
    std::set<std::pair<std::string, std::string>> distinct;
    for (const Json::Value& block : blocks)
        distinct.emplace(requestHeader(block, "id"), requestHeader(block, "blockIndex"));
    EXPECT_EQ(blocks.size(), 24u);
    EXPECT_EQ(distinct.size(), blocks.size()) << "a block went up twice";
}

// The page's commands that change a folder's record or database, sent while a stage of that
// folder runs: "update_folder" and "update_childs" are refused with their error events and the
// stage completes untouched; "del_folder" and "del_file" stop the stage first, then delete.
TEST_P(FolderUploadTest, FolderCommandsDuringAStageAreRefusedOrStopItFirst) {
    // Many small files make the scan last, a large one the hash, a slow server the post.
    Tree tree = evenTree(600, 10);
    tree["big.bin"] = 16 * kBlock;
    const std::string root = writeTree("busy-stages", tree);
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, edgeConfig(object({{"RangeSize", Json::UInt64(kBlock)}}))));
    Json::Value record;
    ASSERT_NO_FATAL_FAILURE(addFolder(page, root, record));
    const std::string id = record["id"].asString();
    struct Stage {
        const char* name;
        const char* command;
        const char* complete;
    };
    const Stage stages[] = {{"scan", "scan_folder", "scan_complete"},
                            {"check", "check_folder", "md5_complete"},
                            {"post", "post_folder", "post_complete"}};

    bool updatesAfterTheScan = false;
    for (const Stage& stage : stages) {
        SCOPED_TRACE(std::string("updates during the ") + stage.name);
        server().control(object({{"throttle", Json::UInt64(std::string(stage.name) == "post" ? kSlowRate : 0)}}));
        const std::size_t endsBefore = page.seen(stage.complete).size();
        sendFolderCommand(page, stage.command, record);
        page.send(object({{"name", "update_folder"}, {"id", id}, {"pathSvr", "elsewhere"}}));
        page.send(object({{"name", "update_childs"}, {"id", id}, {"files", Json::Value(Json::arrayValue)}}));
        bool taken = false;
        for (const std::string command : {"update_folder", "update_childs"}) {
            const auto answer = page.waitFor({command + "_error", command + "_complete"}, id, kFrameTimeout);
            ASSERT_TRUE(answer) << command;
            taken = taken || (*answer)["name"] == command + "_complete";
        }
        server().control(object({{"throttle", 0}}));
        if (taken) {
            // A scan refuses updates only while it walks: one that had walked this small tree
            // before they were read lets them through, which a hash or a post never may.
            ASSERT_STREQ(stage.name, "scan") << "an update went through a running stage";
            ASSERT_GT(page.seen(stage.complete).size(), endsBefore) << "an update went through a running scan";
            std::cout << "the scan had walked the tree before the updates" << std::endl;
            updatesAfterTheScan = true;
            continue;
        }
        Json::Value end;
        ASSERT_NO_FATAL_FAILURE(folderEvent(page, record, stage.name, end));
        ASSERT_EQ(end["name"], stage.complete) << jsonText(end);
    }
    if (!updatesAfterTheScan) {
        EXPECT_TRUE(page.seen("update_folder_complete").empty());
        EXPECT_TRUE(page.seen("update_childs_complete").empty());
    }
    EXPECT_EQ(server().held().size(), tree.size()) << "the folder went up whole";

    for (const Stage& stage : stages) {
        SCOPED_TRACE(std::string("delete during the ") + stage.name);
        Json::Value end;
        if (std::string(stage.name) != "scan") {
            ASSERT_NO_FATAL_FAILURE(scanFolder(page, record, end));
        }
        server().control(object({{"throttle", Json::UInt64(std::string(stage.name) == "post" ? kSlowRate : 0)}}));
        sendFolderCommand(page, stage.command, record);
        page.send(object({{"name", std::string(stage.name) == "check" ? "del_file" : "del_folder"}, {"id", id}}));
        ASSERT_NO_FATAL_FAILURE(folderEvent(page, record, stage.name, end));
        // A scan looks at the stop only while it walks: one that has walked the whole tree ends
        // complete, and the delete follows its end.
        if (std::string(stage.name) == "scan" && end["name"] == stage.complete)
            std::cout << "the scan had walked the tree before the stop" << std::endl;
        else
            EXPECT_EQ(end["name"], "post_stoped") << end["name"];
        ASSERT_NO_FATAL_FAILURE(barrier(page));
        EXPECT_EQ(databaseOf(root), "") << "the database outlived its deletion";
    }
    server().control(object({{"throttle", 0}}));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(postFolder(page, record, end));
    EXPECT_EQ(end["name"], "post_error") << jsonText(end);
    EXPECT_EQ(end["value"].asInt(), 16) << "nothing left to upload after the delete";
}

TEST_P(FolderUploadTest, ServerPathAndChildFieldsReachTheDatabaseAndTheBlocks) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, edgeConfig()));
    std::string root;
    Json::Value record, scanned, posted;
    ASSERT_NO_FATAL_FAILURE(
        scanTree(page, "photos", {{"a.bin", 40000}, {"sub/b.bin", 70000}, {"sub/deeper/c.bin", 100}}, root, record, scanned));
    const std::string id = record["id"].asString();

    page.send(object({{"name", "update_folder"}, {"id", id}, {"pathSvr", "srv\\photos"}}));
    ASSERT_TRUE(page.waitFor({"update_folder_complete"}, id, kFrameTimeout));
    const auto rows = sqlRows(databaseOf(root), "select pathRel,pathSvr from files");
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows)
        EXPECT_EQ(row.at(1), "srv/photos/" + row.at(0));

    const std::string childId = fileAt(scanned["files"], "sub/b.bin")["id"].asString();
    ASSERT_FALSE(childId.empty());
    Json::Value child = object({{"id", childId}, {"fields", object({{"tag", "t-1"}, {"owner", "ann"}})}});
    Json::Value childs(Json::arrayValue);
    childs.append(child);
    page.send(object({{"name", "update_childs"}, {"id", id}, {"files", childs}}));
    ASSERT_TRUE(page.waitFor({"update_childs_complete"}, id, kFrameTimeout));

    ASSERT_NO_FATAL_FAILURE(postFolder(page, record, posted));
    ASSERT_EQ(posted["name"], "post_complete") << jsonText(posted);
    expectAllStored(scanned["files"]);
    int childBlocks = 0;
    for (const Json::Value& block : server().blockRequests()) {
        const bool ofChild = requestHeader(block, "id") == childId;
        childBlocks += ofChild ? 1 : 0;
        EXPECT_EQ(requestHeader(block, "tag"), ofChild ? "t-1" : "<absent>");
        EXPECT_EQ(requestHeader(block, "owner"), ofChild ? "ann" : "<absent>");
    }
    EXPECT_EQ(childBlocks, 3);
}

// Without a readable database there is nothing to upload: "post_error" 16 before any block.
TEST_P(FolderUploadTest, APostWithoutAReadableDatabaseIsRefusedAtOnce) {
    struct Case {
        const char* name;
        std::function<void(Page&, const Json::Value&, const std::string&)> breakIt;
        bool fileKept;
    };
    const auto deleteBy = [this](const char* command) {
        return [this, command](Page& page, const Json::Value& record, const std::string&) {
            page.send(object({{"name", command}, {"id", record["id"]}}));
            barrier(page);
        };
    };
    const Case cases[] = {
        {"del_folder", deleteBy("del_folder"), false},
        {"del_file", deleteBy("del_file"), false},
        {"not a database", [](Page&, const Json::Value&, const std::string& db) { std::ofstream(db) << "not a database"; },
         true},
        {"no root row", [](Page&, const Json::Value&, const std::string& db) { sqlExec(db, "delete from root"); }, true},
    };
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, edgeConfig()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string root;
        Json::Value record, scanned, posted;
        ASSERT_NO_FATAL_FAILURE(scanTree(page, c.name, {{"one.bin", 1000}}, root, record, scanned));
        const std::string database = databaseOf(root);
        ASSERT_NO_FATAL_FAILURE(c.breakIt(page, record, database));
        EXPECT_EQ(fs::exists(database), c.fileKept);
        ASSERT_NO_FATAL_FAILURE(postFolder(page, record, posted, kFrameTimeout));
        EXPECT_EQ(posted["name"], "post_error") << jsonText(posted);
        EXPECT_EQ(posted["value"].asInt(), 16);
        EXPECT_EQ(fs::exists(database), c.fileKept);
    }
    EXPECT_TRUE(server().blockRequests().empty());
}

// A hostile page's "post_folder": members of the wrong kind end in the error event at once or are
// ignored; they never stop the dispatcher from answering.
TEST_P(FolderUploadTest, PostFolderMembersOfTheWrongKindEndInTheirErrorEvent) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, edgeConfig()));
    std::string root;
    Json::Value record, scanned, posted;
    ASSERT_NO_FATAL_FAILURE(scanTree(page, "hostile", {{"one.bin", 1000}}, root, record, scanned));
    for (const Json::Value& pathLoc : {Json::Value(5), Json::Value(Json::arrayValue), Json::Value(Json::objectValue)}) {
        page.send(object({{"name", "post_folder"}, {"id", record["id"]}, {"pathLoc", pathLoc}}));
        const auto refused = page.waitFor({"post_error", "post_complete"}, record["id"].asString(), kFrameTimeout);
        ASSERT_TRUE(refused) << jsonText(pathLoc);
        EXPECT_EQ((*refused)["value"].asInt(), 2) << jsonText(*refused);
    }
    for (const Json::Value& id : {Json::Value(7), Json::Value(Json::objectValue), Json::Value("")})
        page.send(object({{"name", "post_folder"}, {"id", id}, {"pathLoc", record["pathLoc"]}}));
    // Fields that are no object add nothing; the upload goes on.
    page.send(object({{"name", "post_folder"}, {"id", record["id"]}, {"pathLoc", record["pathLoc"]}, {"fields", "x"}}));
    ASSERT_NO_FATAL_FAILURE(folderEvent(page, record, "post", posted));
    EXPECT_EQ(posted["name"], "post_complete") << jsonText(posted);
    EXPECT_EQ(page.seen("post_error").size(), 3u);
}

// The scan runs on its own thread: the commands of other pages are answered meanwhile.
TEST_P(FolderUploadTest, TheControlChannelAnswersWhileALargeFolderScans) {
    constexpr int kFiles = 20000;
    Tree tree;
    for (int i = 0; i < kFiles; ++i)
        tree["d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".txt"] = i % 2;
    const std::string root = writeTree("large", tree);
    const Json::Value config = edgeConfig();
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, config));
    Json::Value record;
    ASSERT_NO_FATAL_FAILURE(addFolder(page, root, record));

    // The first page reads its events on a thread of its own, so each is timed as it arrives.
    std::optional<Json::Value> scanEnd;
    std::chrono::steady_clock::time_point scanEnded;
    sendFolderCommand(page, "scan_folder", record);
    std::thread reader([&] {
        scanEnd = page.waitFor({"scan_complete", "post_error", "post_stoped"}, record["id"].asString(), kFolderTimeout);
        scanEnded = std::chrono::steady_clock::now();
    });
    Page second;
    openPage(second, config);
    const auto answered = std::chrono::steady_clock::now();
    reader.join();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(scanEnd) << "the scan did not end";
    ASSERT_EQ((*scanEnd)["name"], "scan_complete") << jsonText(*scanEnd);
    EXPECT_EQ((*scanEnd)["filesCount"].asInt(), kFiles);
    EXPECT_LT(answered, scanEnded) << "load_complete came "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(answered - scanEnded).count()
                                   << " ms after scan_complete";
}

// A database that breaks in the middle of a run (its table of files dropped) ends the run with
// 16 when the next page of files cannot be read; the run never reports completion.
TEST_P(FolderUploadTest, ADatabaseBrokenDuringTheRunEndsItWith16) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page, edgeConfig(object({{"FolderThread", 2}}))));
    // 25 files: the run reads them 10 at a time.
    const Tree tree = evenTree(25, 2 * kSmallBlock);
    std::string root;
    Json::Value record, scanned, posted;
    ASSERT_NO_FATAL_FAILURE(scanTree(page, "broken", tree, root, record, scanned));
    server().control(object({{"throttle", Json::UInt64(kSlowRate)}}));
    sendFolderCommand(page, "post_folder", record);
    ASSERT_NO_FATAL_FAILURE(waitForBlocks(1));
    ASSERT_NO_FATAL_FAILURE(sqlExec(databaseOf(root), "drop table files"));
    ASSERT_NO_FATAL_FAILURE(folderEvent(page, record, "post", posted));
    EXPECT_EQ(posted["name"], "post_error") << jsonText(posted);
    EXPECT_EQ(posted["value"].asInt(), 16);
    page.collectFor({"post_complete"}, kSilence);
    EXPECT_TRUE(page.seen("post_complete").empty());
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Quorel, FolderUploadTest, ::testing::Values(quorel()), programName);

}  // namespace integration
