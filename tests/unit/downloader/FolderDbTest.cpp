#include "downloader/database/DbFolder.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/db/DbCon.h"
#include "core/db/DbStatement.h"
#include "downloader/FileData.h"
#include "downloader/FolderData.h"
#include "downloader/database/DbFileReader.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace brannix;
using Vantor::Db::DbCon;
using Vantor::Db::DbStatement;

std::shared_ptr<FileData> fileOf(const std::string& path, std::int64_t size, bool queried = true)
{
    auto f = std::make_shared<FileData>(nullptr);
    f->m_pathLoc = path;
    f->m_nameLoc = path;
    f->m_lenSvr = size;
    f->m_queried = queried;
    return f;
}

// A fresh folder database in a scratch folder, open on `con`.
class FolderDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(con.openOrCreate(dir.file("folder.db")));
        ASSERT_TRUE(db.mk_tables());
    }

    // (id_sql, path, repeat) of every row, in row order.
    std::vector<std::string> rows()
    {
        DbStatement stmt(con, "select id_sql, pathLoc, repeat from files order by id_sql");
        std::vector<std::string> out;
        while (stmt.stepRow())
            out.push_back(std::to_string(stmt.columnInt(0)) + ":" + stmt.columnText(1) + ":" + std::to_string(stmt.columnInt(2)));
        return out;
    }

    testsupport::ScratchDir dir;
    DbCon con;
    DbFolder db{&con};
};

TEST_F(FolderDbTest, FilesAreStoredLargestFirst)
{
    ASSERT_TRUE(db.add_files({fileOf("five", 5), fileOf("hundred", 100), fileOf("twenty", 20), fileOf("twenty2", 20)}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"1:hundred:0", "2:twenty:0", "3:twenty2:0", "4:five:0"}));
    EXPECT_EQ(db.fileCount(), 4);
    EXPECT_EQ(db.lenSvr(), 145);
}

TEST_F(FolderDbTest, RepeatedLocalPathsAreMarkedOnceKeepingTheEarliestRow)
{
    ASSERT_TRUE(db.add_files({fileOf("/d/a", 10), fileOf("/d/b", 9), fileOf("/d/a", 8), fileOf("/d/b", 7, false),
                              fileOf("", 6), fileOf("", 5)}));
    ASSERT_TRUE(db.update_distinct());
    // An unqueried row is never a repeat; rows without a local path (names that left nothing)
    // are never repeats either: each fails on its own.
    EXPECT_EQ(rows(), (std::vector<std::string>{"1:/d/a:0", "2:/d/b:0", "3:/d/a:1", "4:/d/b:0", "5::0", "6::0"}));
    EXPECT_EQ(db.repeatCount(), 1);
    EXPECT_EQ(db.queryCount(), 1);
}

// A file already on disk is the one kept: the earlier row of its path becomes the repeat, and no
// row is both complete and repeated (it would count twice as done).
TEST_F(FolderDbTest, MarkingRepeatsKeepsACompletedRow)
{
    ASSERT_TRUE(db.add_files({fileOf("/d/a", 10), fileOf("/d/a", 9), fileOf("/d/a", 8)}));
    ASSERT_TRUE(db.complete({2}));
    ASSERT_TRUE(db.update_distinct());
    EXPECT_EQ(rows(), (std::vector<std::string>{"1:/d/a:1", "2:/d/a:0", "3:/d/a:1"}));
    EXPECT_EQ(db.repeatCount(), 2);
    EXPECT_EQ(db.CmpCount(), 1);
}

TEST_F(FolderDbTest, PagesHandOutUnfinishedRowsOnce)
{
    std::vector<std::shared_ptr<FileData>> list;
    for (int i = 0; i < 27; ++i) list.push_back(fileOf("/d/" + std::to_string(i), 1000 - i));
    ASSERT_TRUE(db.add_files({list.begin(), list.end()}));
    ASSERT_TRUE(db.complete({1, 2}));
    std::mutex mt;
    DbFileReader reader(&con);
    reader.m_mt = &mt;
    std::vector<std::size_t> pages;
    for (int i = 0; i < 4; ++i) {
        FileList page;
        ASSERT_TRUE(reader.nextRecordset(page));
        pages.push_back(page.size());
    }
    EXPECT_EQ(pages, (std::vector<std::size_t>{10, 10, 5, 0}));
    EXPECT_EQ(db.CmpCount(), 2);
}

TEST_F(FolderDbTest, SaveIsAllOrNothingAndLengthsAre64Bit)
{
    const std::int64_t big = 5LL * 1024 * 1024 * 1024 + 3;
    ASSERT_TRUE(db.add_files({fileOf("/d/a", 2 * big), fileOf("/d/b", 10)}));
    ASSERT_TRUE(db.save({2}, {{1, big}}));
    EXPECT_EQ(db.lenLoc(), big + 10);
    EXPECT_EQ(db.CmpCount(), 1);

    // A save that cannot write changes nothing at all.
    ASSERT_TRUE(con.exec("PRAGMA query_only = ON;"));
    EXPECT_FALSE(db.save({1}, {{1, big + 1}}));
    ASSERT_TRUE(con.exec("PRAGMA query_only = OFF;"));
    EXPECT_EQ(db.lenLoc(), big + 10);
    EXPECT_EQ(db.CmpCount(), 1);
}

TEST_F(FolderDbTest, ReadWithoutFolderRowStillCountsTheFiles)
{
    ASSERT_TRUE(db.add_files({fileOf("/d/a", 100), fileOf("/d/b", 0)}));
    ASSERT_TRUE(db.save({2}, {{1, 40}}));
    FolderData folder(nullptr);
    EXPECT_FALSE(db.read(folder));
    EXPECT_EQ(folder.m_cmpCount.load(), 1);
    EXPECT_EQ(folder.getLenLoc(), 40);
    EXPECT_EQ(db.emptyCount(), 1);

    folder.m_fileCount = 2;
    folder.m_lenSvr = 100;
    ASSERT_TRUE(db.add_fd(folder));
    FolderData again(nullptr);
    EXPECT_TRUE(db.read(again));
    EXPECT_EQ(again.m_fileCount, 2);
    EXPECT_EQ(again.m_lenSvr, 100);
}

TEST(FolderDataTest, RelativePathsFromOutsideStayInside)
{
    const struct {
        std::string rel;
        std::string cleaned;
    } cases[] = {{"a/b.txt", "a/b.txt"},       {"../../x", "x"},     {"/abs/y", "abs/y"},
                 {"a\\..\\..\\z", "a/z"},      {"..", ""},           {"./", ""},
                 {"a b/c?.txt", "ab/c.txt"},   {". ./x", "x"},       {std::string("a\0b", 3), ""}};
    for (const auto& c : cases) EXPECT_EQ(FolderData::cleanRelPath(c.rel), c.cleaned) << c.rel;
}

}  // namespace
