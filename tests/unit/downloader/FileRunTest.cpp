#include "downloader/jobs/FileRun.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/db/DbCon.h"
#include "downloader/ErrorCode.h"
#include "downloader/database/DbFile.h"
#include "downloader/database/ItemStore.h"
#include "downloader/records/FileData.h"
#include "engine/Outcome.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace brannix;
using engine::Outcome;
using Vantor::Db::DbCon;

const std::int64_t kBlock = 1048576;

// A file of `length` bytes and its real block database in a scratch directory; its URL is a
// closed port of this machine, so that every block request fails at once.
std::shared_ptr<FileData> makeItem(const testsupport::ScratchDir& dir, std::int64_t length)
{
    auto item = std::make_shared<FileData>(nullptr);
    item->m_pathLoc = dir.file("file.bin");
    item->m_url = "http://127.0.0.1:1/file.bin";
    item->m_lenSvr = length;
    item->genCfgPath();
    EXPECT_TRUE(ItemStore::create(*item, Vantor::Db::DbTransaction::Sync::Full));
    return item;
}

// Marks every block of the item's database complete and writes the whole target.
void completeOnDisk(const testsupport::ScratchDir& dir, const FileData& item, int blocks)
{
    DbCon con;
    ASSERT_TRUE(con.open(item.getPathDB()));
    std::vector<int> ids;
    for (int id = 1; id <= blocks; ++id) ids.push_back(id);
    ASSERT_TRUE(DbFile(&con).complete(ids));
    dir.writePattern("file.bin", static_cast<std::uint64_t>(item.m_lenSvr));
}

FileRun::Options options(bool ofAFolder)
{
    FileRun::Options o;
    o.stop = std::make_shared<std::atomic_bool>(false);
    o.stopOnBlockError = !ofAFolder;
    o.keepDatabase = ofAFolder;
    return o;
}

bool exists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// A file of the page, and a file of a folder, which shares the folder's stop flag and keeps its
// block database until the folder has recorded it.
class FileRunTest : public ::testing::TestWithParam<bool> {
protected:
    bool ofAFolder() const { return GetParam(); }
    testsupport::ScratchDir dir;
};

TEST_P(FileRunTest, AnEmptyFileIsWrittenEmptyAndOnlyAFoldersFileKeepsItsDatabase)
{
    const std::shared_ptr<FileData> item = makeItem(dir, 0);
    dir.write("file.bin", "stale bytes");
    FileRun run(item, options(ofAFolder()));
    const std::optional<Outcome> end = run.fetch();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->ending, Outcome::Ending::Complete);
    EXPECT_EQ(std::filesystem::file_size(item->m_pathLoc), 0u);
    EXPECT_EQ(exists(item->getPathDB()), ofAFolder());
}

TEST_P(FileRunTest, AFileWhoseBlocksAreAllOnDiskCompletesWithoutARequest)
{
    const std::shared_ptr<FileData> item = makeItem(dir, 2 * kBlock + 10);
    completeOnDisk(dir, *item, 3);
    std::vector<std::int64_t> received;
    FileRun::Options o = options(ofAFolder());
    o.onReceived = [&received](std::int64_t n) { received.push_back(n); };
    FileRun run(item, o);
    const std::optional<Outcome> end = run.fetch();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->ending, Outcome::Ending::Complete);
    EXPECT_EQ(item->getLenLoc(), item->m_lenSvr);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(exists(item->getPathDB()), ofAFolder());
    EXPECT_EQ(testsupport::readFile(item->m_pathLoc), testsupport::patternBytes(0, 2 * kBlock + 10));
}

// A failed block fails the file either way; only a file of its own stops through the flag (a
// folder's flag stops its other files too).
TEST_P(FileRunTest, AFailedBlockFailsTheFileAndStopsOnlyAFileOfItsOwn)
{
    const std::shared_ptr<FileData> item = makeItem(dir, 3 * kBlock);
    const FileRun::Options o = options(ofAFolder());
    FileRun run(item, o);
    EXPECT_FALSE(run.fetch());
    const Outcome unfinished = run.unfinished();
    EXPECT_EQ(unfinished.ending, Outcome::Ending::Error);
    EXPECT_EQ(unfinished.code, errSvrError);
    EXPECT_EQ(o.stop->load(), !ofAFolder());
    EXPECT_TRUE(exists(item->getPathDB()));
}

TEST_P(FileRunTest, ARunStoppedBeforeItsFirstBlockEndsAsAStop)
{
    const std::shared_ptr<FileData> item = makeItem(dir, 3 * kBlock);
    const FileRun::Options o = options(ofAFolder());
    *o.stop = true;
    FileRun run(item, o);
    EXPECT_FALSE(run.fetch());
    EXPECT_EQ(run.unfinished().ending, Outcome::Ending::Stopped);
    EXPECT_EQ(item->getLenLoc(), 0);
    EXPECT_TRUE(exists(item->getPathDB()));
}

INSTANTIATE_TEST_SUITE_P(FileOfThePageOrOfAFolder, FileRunTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "FolderFile" : "PageFile");
                         });

}  // namespace
