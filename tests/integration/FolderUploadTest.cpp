// Whole folders uploaded by the real quorel to the real test server, the page's part played by
// the test: scan into the folder's database, hash several files at once, post several files at
// once, stop and resume, a kill in the middle, the limits, trees that loop or change.

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/integration/FolderUploadFixture.h"
#include "tests/integration/PageCrypto.h"

namespace integration {
namespace {

namespace fs = std::filesystem;

using FolderUploadTest = FolderUploadFixture;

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

}  // namespace

INSTANTIATE_TEST_SUITE_P(Quorel, FolderUploadTest, ::testing::Values(quorel()), programName);

}  // namespace integration
