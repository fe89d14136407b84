#include "downloader/database/DbFolder.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/db/DbCon.h"
#include "core/db/DbStatement.h"
#include "downloader/database/DbFileReader.h"
#include "downloader/database/FolderNames.h"
#include "downloader/records/FileData.h"
#include "downloader/records/FolderData.h"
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

// A server folder's file: its server id (empty for none), server path and local path.
std::shared_ptr<FileData> serverFile(const std::string& fid, const std::string& pathSvr, const std::string& path,
                                     std::int64_t size)
{
    auto f = fileOf(path, size);
    f->f_id = fid;
    f->m_pathSvr = pathSvr;
    f->m_url = "http://h/folder";
    return f;
}

// A URL-list file; without a name (not probed yet) its path is its folder's.
std::shared_ptr<FileData> urlFile(const std::string& url, const std::string& name, std::int64_t size)
{
    auto f = fileOf(name.empty() ? "/d" : "/d/" + name, size, !name.empty());
    f->m_nameLoc = name;
    f->m_url = url;
    return f;
}

// Only the same server file (id, else server path, else URL) twice is a repeat; distinct files
// whose local paths meet are all kept, the later ones numbered, and a number never takes a name
// that another row holds.
TEST_F(FolderDbTest, RepeatsAreTheSameFileAndMeetingNamesAreNumbered)
{
    ASSERT_TRUE(db.add_files({serverFile("1", "a b.txt", "/d/ab.txt", 20), serverFile("2", "ab.txt", "/d/ab.txt", 19),
                              serverFile("3", "ab(1).txt", "/d/ab(1).txt", 18), serverFile("4", "x", "/d/ab.txt", 17),
                              serverFile("1", "other", "/d/other", 16), serverFile("", "p", "/d/P", 15),
                              serverFile("", "p", "/d/p", 14), serverFile("5", "n", "/d/.gitkeep", 13),
                              serverFile("6", "m", "/d/.gitkeep", 12), serverFile("7", "t", "/d/x.tar.gz", 11),
                              serverFile("8", "u", "/d/x.tar.gz", 10), serverFile("9", "", "", 9),
                              serverFile("10", "", "", 8)}));
    AppConfig namedAfterFiles;
    namedAfterFiles.m_cfgFileGen = "name";
    ASSERT_TRUE(db.update_distinct(namedAfterFiles));
    EXPECT_EQ(rows(), (std::vector<std::string>{"1:/d/ab.txt:0", "2:/d/ab(2).txt:0", "3:/d/ab(1).txt:0",
                                                "4:/d/ab(3).txt:0", "5:/d/other:1", "6:/d/P:0", "7:/d/p:1",
                                                "8:/d/.gitkeep:0", "9:/d/.gitkeep(1):0", "10:/d/x.tar.gz:0",
                                                "11:/d/x(1).tar.gz:0", "12::0", "13::0"}));
    EXPECT_EQ(db.repeatCount(), 2);
    EXPECT_EQ(db.renameCount(), 4);

    // A renamed file is named, and its block database is, after its new name.
    DbStatement stmt(con, "select nameLoc, pathDB from files where id_sql=2");
    ASSERT_TRUE(stmt.stepRow());
    EXPECT_EQ(stmt.columnText(0), "ab(2).txt");
    EXPECT_EQ(stmt.columnText(1).rfind("/d/ab(2).", 0), 0u) << stmt.columnText(1);
}

TEST_F(FolderDbTest, TheSameUrlTwiceIsARepeatAndServerNamesThatMeetAreNumbered)
{
    ASSERT_TRUE(db.add_files({urlFile("http://h/a/download", "", 0), urlFile("http://h/b/download", "", 0),
                              urlFile(" http://h/a/download", "", 0), urlFile("http://h/c/download", "download", 0)}));
    ASSERT_TRUE(db.update_distinct(AppConfig()));
    // Not probed yet: no name to meet, but the URL listed twice is already a repeat.
    EXPECT_EQ(rows(), (std::vector<std::string>{"1:/d:0", "2:/d:0", "3:/d:1", "4:/d/download:0"}));

    // The probes name rows 1 to 3 "download" (row 3 is a repeat, probed all the same).
    FileList all;
    ASSERT_TRUE(DbFileReader(&con).each([&all](const std::shared_ptr<FileData>& f) {
        all.push_back(f);
        return false;
    }));
    std::vector<std::shared_ptr<FileData>> probed(all.begin(), std::next(all.begin(), 3));
    for (const auto& f : probed) {
        f->m_nameLoc = "download";
        f->m_pathLoc = "/d/download";
        f->m_queried = true;
    }
    ASSERT_TRUE(db.update_infos(probed));
    ASSERT_TRUE(db.update_distinct(AppConfig()));
    // Row 4 held its name before the probes: it keeps it, and the rows named by the probes give
    // way in row order.
    EXPECT_EQ(rows(), (std::vector<std::string>{"1:/d/download(1):0", "2:/d/download(2):0", "3:/d/download:1",
                                                "4:/d/download:0"}));
    EXPECT_EQ(db.renameCount(), 2);
}

// A file already on disk keeps its name and is never a repeat (it would count twice as done); a
// second pass, or the same description added again, changes no name.
TEST_F(FolderDbTest, NamesStayAcrossPassesAndACompletedFileKeepsItsName)
{
    ASSERT_TRUE(db.add_files({serverFile("1", "a", "/d/a", 10), serverFile("2", "b", "/d/a", 9),
                              serverFile("1", "a", "/d/a", 8)}));
    ASSERT_TRUE(db.complete({3}));
    ASSERT_TRUE(db.update_distinct(AppConfig()));
    const std::vector<std::string> first = {"1:/d/a:1", "2:/d/a(1):0", "3:/d/a:0"};
    EXPECT_EQ(rows(), first);
    EXPECT_EQ(db.CmpCount(), 1);
    EXPECT_EQ(db.repeatCount(), 1);

    ASSERT_TRUE(db.update_distinct(AppConfig()));
    EXPECT_EQ(rows(), first);
    ASSERT_TRUE(db.add_files({serverFile("1", "a", "/d/a", 10), serverFile("2", "b", "/d/a", 9),
                              serverFile("3", "c", "/d/a", 8)}));
    ASSERT_TRUE(db.update_distinct(AppConfig()));
    EXPECT_EQ(rows(), (std::vector<std::string>{"1:/d/a:1", "2:/d/a(1):0", "3:/d/a:0", "4:/d/a:1", "5:/d/a:1",
                                                "6:/d/a(2):0"}));
    EXPECT_EQ(db.renameCount(), 2);
}

// Names differ in case only: distinct on Linux, so nothing is renamed; a thousand equal names
// get a thousand distinct numbers.
TEST_F(FolderDbTest, CaseCountsAndManyEqualNamesAllGetNumbers)
{
    FileList files;
    for (int i = 0; i < 1000; ++i) files.push_back(serverFile(std::to_string(i), "s", "/d/same.bin", 1000 - i));
    files.push_back(serverFile("A", "A", "/d/Same.bin", 1));
    ASSERT_TRUE(db.add_files(files));
    ASSERT_TRUE(db.update_distinct(AppConfig()));
    const std::vector<std::string> all = rows();
    EXPECT_EQ(all.front(), "1:/d/same.bin:0");
    EXPECT_EQ(all[999], "1000:/d/same(999).bin:0");
    EXPECT_EQ(all.back(), "1001:/d/Same.bin:0");
    EXPECT_EQ(db.renameCount(), 999);
}

TEST(FolderNamesTest, NumberGoesBeforeTheExtension)
{
    const struct {
        std::string path;
        std::string numbered;
    } cases[] = {{"/d/a.txt", "/d/a(2).txt"},        {"/d/noext", "/d/noext(2)"},
                 {"/d/.gitkeep", "/d/.gitkeep(2)"},   {"/d/x.tar.gz", "/d/x(2).tar.gz"},
                 {"/d/.tar.gz", "/d/.tar(2).gz"},     {"/d/a.b/c", "/d/a.b/c(2)"},
                 {"/d/name.", "/d/name(2)."},         {"rel.txt", "rel(2).txt"}};
    for (const auto& c : cases) EXPECT_EQ(FolderNames::numbered(c.path, 2), c.numbered) << c.path;

    // A name of 255 bytes stays within 255 bytes: its stem is cut, never inside a character.
    std::string wide;
    for (int i = 0; i < 83; ++i) wide += "\xE4\xB8\xAD";
    const std::string longName = wide + "ab.txt";
    ASSERT_EQ(longName.size(), 255u);
    EXPECT_EQ(FolderNames::numbered("/d/" + longName, 12), "/d/" + wide.substr(0, 82 * 3) + "(12).txt");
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
        ASSERT_NO_THROW(reader.nextPage(page));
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
