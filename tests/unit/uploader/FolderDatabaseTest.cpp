// The folder database on a real SQLite file: its tables, the paged file reader, the digest store
// and the folder-level reads and writes.

#include <algorithm>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/algorithm/string/case_conv.hpp>
#include <gtest/gtest.h>
#include <json/json.h>

#include "core/db/DbError.h"
#include "engine/command/JsonTool.h"
#include "tests/support/ScratchDir.h"
#include "tests/unit/uploader/SqlFile.h"
#include "uploader/channel/CommandReader.h"
#include "uploader/database/DbFolder.h"
#include "uploader/database/FdFileReader.h"
#include "uploader/database/FdMd5.h"
#include "uploader/records/FileData.h"
#include "uploader/records/FolderData.h"

namespace {

using quorel::ChildFields;
using quorel::CommandReader;
using quorel::DbFolder;
using quorel::FdFileReader;
using quorel::FdMd5;
using quorel::FileData;
using quorel::FolderData;
using quorel::RowProgress;
using uploadertest::SqlFile;
using Vantor::Db::DbError;
using Fields = std::map<std::string, std::string>;

// Each column of `table` as "name type[ default D][ pk]" (SQLite spells some types in capitals).
std::vector<std::string> columnsOf(SqlFile& db, const std::string& table)
{
    // Each table_info row holds cid, name, type, notnull, default and pk flag. A default shown as
    // "<null>" counts as no default, and a non-zero pk flag adds "pk".
    std::vector<std::string> columns;
    for (const auto& row : db.rows("pragma table_info(" + table + ")")) {
        std::string text = row[1] + " " + boost::algorithm::to_lower_copy(row[2]);
        if (row[4] != "<null>") text += " default " + row[4];
        if (row[5] != "0") text += " pk";
        columns.push_back(text);
    }
    return columns;
}

TEST(FolderDatabaseTables, FourTablesWithTheirColumnsInOrder)
{
    testsupport::ScratchDir dir;
    SqlFile db(dir.file("f.db"), SqlFile::Mode::Create);
    // Ordering by rowid lists tables in the order they were created. The "sqlite_%" filter drops
    // sqlite_sequence, which is counted separately below.
    EXPECT_EQ(db.column("select name from sqlite_master where type='table' and name not like 'sqlite_%' order by rowid"),
              (std::vector<std::string>{"files", "filesComplete", "folders", "root"}));
    // The row ids of files and folders are never reused (autoincrement keeps sqlite_sequence).
    EXPECT_EQ(db.value("select count(*) from sqlite_master where name='sqlite_sequence'"), "1");

    const std::map<std::string, std::vector<std::string>> expected = {
        {"files",
         {"id integer pk", "pid char(32)", "pidRoot char(32)", "nameLoc varchar(255)", "pathLoc varchar(255)",
          "pathSvr varchar(255)", "pathRel varchar(255)", "f_id char(32)", "lenLoc integer default 0",
          "lenSvr integer default 0", "md5 char(40)", "complete integer default 0", "fields varchar(1000)"}},
        {"filesComplete", {"id integer"}},
        {"folders",
         {"id integer pk", "nameLoc varchar(255)", "pathLoc varchar(255)", "pathRel varchar(255)", "f_id char(32)",
          "f_pid char(32)", "f_pidRoot char(32)"}},
        {"root",
         {"f_id char(32)", "lenLoc integer default 0", "lenSvr integer default 0", "fileCount integer default 0",
          "folderCount integer default 0", "cmpCount integer default 0", "blockSize integer default 0"}},
    };
    for (const auto& [table, columns] : expected) EXPECT_EQ(columnsOf(db, table), columns) << table;
}

// 25 file rows inserted with their ids out of order; `complete` lists the rows marked complete.
void addRows(SqlFile& db, const std::vector<int>& complete)
{
    std::vector<int> ids;
    // Because 7 and 25 share no factor, (i × 7) % 25 + 1 covers 1..25 exactly once, in the order
    // 8, 15, 22, 4, … So insertion order differs from id order, and the reader must sort by id.
    for (int i = 1; i <= 25; ++i) ids.push_back((i * 7) % 25 + 1);
    for (const int id : ids) {
        const bool done = std::find(complete.begin(), complete.end(), id) != complete.end();
        db.exec("insert into files(id,f_id,pathRel,lenLoc,complete) values(" + std::to_string(id) + ",'f" +
                std::to_string(id) + "','r" + std::to_string(id) + "',10," + (done ? "1" : "0") + ")");
    }
}

// One paging scenario: which rows the reader wants, which ids are already complete, and the page
// sizes it must return.
struct PageCase {
    const char* name;
    FdFileReader::Rows rows;
    std::vector<int> complete;
    std::vector<std::size_t> pages;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const PageCase& c, std::ostream* os)
{
    *os << c.name;
}

class FdFileReaderPages : public ::testing::TestWithParam<PageCase> {};

// The reader must return every wanted row once, in ascending id order, in pages of at most ten,
// followed by an empty page. max_id must be the last id returned, or -1 when nothing matched, and
// a further call must change nothing.
TEST_P(FdFileReaderPages, EveryWantedRowOnceInAscendingIdAtMostTenAPage)
{
    const PageCase& c = GetParam();
    testsupport::ScratchDir dir;
    SqlFile db(dir.file("f.db"), SqlFile::Mode::Create);
    addRows(db, c.complete);
    std::vector<std::int64_t> wanted;
    for (int id = 1; id <= 25; ++id) {
        const bool done = std::find(c.complete.begin(), c.complete.end(), id) != c.complete.end();
        if (c.rows == FdFileReader::Rows::All || !done) wanted.push_back(id);
    }

    std::mutex mt;
    FdFileReader reader(&db.con(), c.rows);
    reader.m_mt = &mt;
    std::vector<std::int64_t> seen;
    std::vector<std::size_t> pages;
    for (;;) {
        std::list<std::shared_ptr<FileData>> page;
        reader.nextPage(page);
        if (page.empty()) break;
        pages.push_back(page.size());
        for (const auto& f : page) seen.push_back(f->m_sqlID);
        // Twenty-five rows need at most three pages. Stopping after five turns a reader that never
        // returns an empty page into a failure instead of an endless loop.
        ASSERT_LE(pages.size(), 5u) << "the reader does not reach an end";
    }
    EXPECT_EQ(pages, c.pages);
    EXPECT_EQ(seen, wanted);
    const std::int64_t last = wanted.empty() ? -1 : wanted.back();
    EXPECT_EQ(reader.max_id, last);

    std::list<std::shared_ptr<FileData>> after;
    reader.nextPage(after);
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(reader.max_id, last);
}

// Twenty-five rows give pages of 10, 10 and 5. Skipping five complete rows leaves 20, so 10 and
// 10. With every row complete there are no pages and max_id stays -1. Under Rows::All, complete
// rows are still read.
INSTANTIATE_TEST_SUITE_P(
    Cases, FdFileReaderPages,
    ::testing::Values(PageCase{"All", FdFileReader::Rows::All, {}, {10, 10, 5}},
                      PageCase{"AllWithCompleteRows", FdFileReader::Rows::All, {1, 2, 12, 24, 25}, {10, 10, 5}},
                      PageCase{"Incomplete", FdFileReader::Rows::Incomplete, {}, {10, 10, 5}},
                      PageCase{"IncompleteSkipsCompleteRows", FdFileReader::Rows::Incomplete, {1, 2, 12, 24, 25},
                               {10, 10}},
                      PageCase{"NothingLeft", FdFileReader::Rows::Incomplete,
                               {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25},
                               {}}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// next() flattens the pages into single records: all 25 ids in order, including the complete row 3
// under Rows::All. After that it returns null, and keeps returning null on later calls.
TEST(FdFileReaderNext, WalksEveryRowAcrossPagesThenStaysNull)
{
    testsupport::ScratchDir dir;
    SqlFile db(dir.file("f.db"), SqlFile::Mode::Create);
    addRows(db, {3});
    FdFileReader reader(&db.con(), FdFileReader::Rows::All);
    std::vector<int> seen;
    while (std::shared_ptr<FileData> f = reader.next()) seen.push_back(f->m_sqlID);
    std::vector<int> all(25);
    for (int i = 0; i < 25; ++i) all[i] = i + 1;
    EXPECT_EQ(seen, all);
    EXPECT_EQ(reader.next(), nullptr);
}

// The values 5000000000 and 4294967296 do not fit in 32 bits, so lenLoc and lenSvr must be read as
// 64-bit. A null md5 becomes "", and null fields give an empty map. Row ids come from
// autoincrement, so the first insert is id 1.
TEST(FdFileReaderRow, EveryColumnReachesTheItemAndNullFieldsGiveNoFields)
{
    testsupport::ScratchDir dir;
    SqlFile db(dir.file("f.db"), SqlFile::Mode::Create);
    db.exec("insert into files(pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,lenSvr,md5,fields) values"
            "('p1','root','a.bin','/d/x/a.bin','srv/x/a.bin','x/a.bin','id1',5000000000,4294967296,'m1',"
            "'{\"k\":\"v\",\"n\":\"2\"}'),"
            "('p2','root','b.bin','/d/b.bin','b.bin','b.bin','id2',0,0,null,null)");
    FdFileReader reader(&db.con(), FdFileReader::Rows::Incomplete);
    std::list<std::shared_ptr<FileData>> page;
    reader.nextPage(page);
    ASSERT_EQ(page.size(), 2u);
    const FileData& a = *page.front();
    EXPECT_EQ(a.m_sqlID, 1);
    EXPECT_EQ(a.m_pid, "p1");
    EXPECT_EQ(a.m_pidRoot, "root");
    EXPECT_EQ(a.m_nameLoc, "a.bin");
    EXPECT_EQ(a.m_pathLoc, "/d/x/a.bin");
    EXPECT_EQ(a.m_pathSvr, "srv/x/a.bin");
    EXPECT_EQ(a.m_pathRel, "x/a.bin");
    EXPECT_EQ(a.m_id, "id1");
    EXPECT_EQ(a.m_lenLoc, 5000000000LL);
    EXPECT_EQ(a.getLenSvr(), 4294967296LL);
    EXPECT_EQ(a.m_md5, "m1");
    EXPECT_EQ(a.getFields(), (Fields{{"k", "v"}, {"n", "2"}}));
    const FileData& b = *page.back();
    EXPECT_EQ(b.m_md5, "");
    EXPECT_TRUE(b.getFields().empty());
}

TEST(FdMd5Update, StoresByRowIdAndLeavesRowsWithEmptyDigests)
{
    testsupport::ScratchDir dir;
    SqlFile db(dir.file("f.db"), SqlFile::Mode::Create);
    // The file ids are the row ids backwards, so a store keyed by file id would hit other rows.
    db.exec("insert into files(id,f_id,md5) values(1,'3','old1'),(2,'2','old2'),(3,'1','old3')");
    // The digests are keyed by row id: row 1 gets "aaa" and row 3 gets "ccc". The empty digest for
    // row 2 leaves "old2" in place.
    FdMd5(&db.con()).update({{1, "aaa"}, {2, ""}, {3, "ccc"}});
    EXPECT_EQ(db.column("select md5 from files order by id"), (std::vector<std::string>{"aaa", "old2", "ccc"}));
}

// A folder database with three file rows of 100, 200 and 300 bytes, ids "f1".."f3".
class DbFolderTest : public ::testing::Test {
protected:
    // The database path is derived once here, so makeDatabase and every DbFolder call in the test
    // use the same file.
    void SetUp() override
    {
        m_fd.m_pathLoc = m_dir.file("photos");
        m_fd.m_pathCfg = m_fd.genCfgPath();
    }

    // Creates the database at the record's path. The three rows receive ids 1..3 in insert order
    // and start with lenSvr 0 and complete 0.
    SqlFile& makeDatabase()
    {
        m_db = std::make_unique<SqlFile>(m_fd.m_pathCfg, SqlFile::Mode::Create);
        m_db->exec("insert into files(f_id,pathRel,lenLoc,fields) values('f1','x.txt',100,'{\"old\":\"1\"}'),"
                   "('f2','d/y.txt',200,'{\"old\":\"2\"}'),('f3','d/e/z.txt',300,'{\"old\":\"3\"}')");
        return *m_db;
    }

    // Sets every total of the record to a value that no read gives.
    void markRecord()
    {
        m_fd.m_lenLoc = 11;
        m_fd.m_fileCount = 12;
        m_fd.m_folderCount = 13;
        m_fd.m_blockSize = 14;
        m_fd.m_lenSvr = 15;
        m_fd.m_cmpCount = 16;
    }

    // Paired with markRecord: a failed read must leave all six totals exactly as they were set.
    void expectRecordMarked()
    {
        EXPECT_EQ(m_fd.m_lenLoc, 11);
        EXPECT_EQ(m_fd.m_fileCount, 12);
        EXPECT_EQ(m_fd.m_folderCount, 13);
        EXPECT_EQ(m_fd.m_blockSize, 14);
        EXPECT_EQ(m_fd.getLenSvr(), 15);
        EXPECT_EQ(m_fd.m_cmpCount, 16);
    }

    testsupport::ScratchDir m_dir;
    FolderData m_fd;
    std::unique_ptr<SqlFile> m_db;
};

// Without a database file, read returns false and must not create the file. With a database but no
// root row, it still returns false and changes nothing.
TEST_F(DbFolderTest, ReadWithoutDatabaseOrRootRowChangesNothing)
{
    markRecord();
    EXPECT_FALSE(DbFolder::read(m_fd));
    expectRecordMarked();
    EXPECT_FALSE(std::filesystem::exists(m_fd.m_pathCfg));

    makeDatabase();
    EXPECT_FALSE(DbFolder::read(m_fd));
    expectRecordMarked();
}

// The totals come from the root row. lenSvr is the sum over the file rows (100 + 4294967296), and
// cmpCount counts rows with complete = 1 (here 1).
TEST_F(DbFolderTest, ReadRestoresTotalsAndProgress)
{
    SqlFile& db = makeDatabase();
    db.exec("insert into root(f_id,lenLoc,fileCount,folderCount,blockSize) values('r',5000000000,3,2,2097152)");
    db.exec("update files set lenSvr=100,complete=1 where f_id='f1'");
    db.exec("update files set lenSvr=4294967296 where f_id='f3'");
    markRecord();
    ASSERT_TRUE(DbFolder::read(m_fd));
    EXPECT_EQ(m_fd.m_lenLoc, 5000000000LL);
    EXPECT_EQ(m_fd.m_fileCount, 3);
    EXPECT_EQ(m_fd.m_folderCount, 2);
    EXPECT_EQ(m_fd.m_blockSize, 2097152);
    EXPECT_EQ(m_fd.getLenSvr(), 100 + 4294967296LL);
    EXPECT_EQ(m_fd.m_cmpCount, 1);
}

TEST_F(DbFolderTest, ReadAfterEveryFileCompleteCountsThemAll)
{
    SqlFile& db = makeDatabase();
    db.exec("insert into root(f_id,lenLoc,fileCount,folderCount,blockSize) values('r',600,3,0,1048576)");
    // Marking rows 1..3 complete sets each row's lenSvr to its lenLoc, so the sum is 100 + 200 +
    // 300 = 600, which equals the root's lenLoc.
    DbFolder(&db.con()).save({1, 2, 3}, {});
    ASSERT_TRUE(DbFolder::read(m_fd));
    EXPECT_EQ(m_fd.m_cmpCount, m_fd.m_fileCount);
    EXPECT_EQ(m_fd.getLenSvr(), 600);
    std::list<std::shared_ptr<FileData>> page;
    FdFileReader(&db.con(), FdFileReader::Rows::Incomplete).nextPage(page);
    EXPECT_TRUE(page.empty());
}

// The folder's server path has its backslashes turned into slashes and is joined to each row's
// pathRel: "a\\b" with "d/y.txt" gives "a/b/d/y.txt". Without a database, nothing is thrown and no
// file is created.
TEST_F(DbFolderTest, ServerPathsTakeTheFoldersPathWithSlashes)
{
    m_fd.m_pathSvr = "a\\b";
    EXPECT_NO_THROW(DbFolder::updatePathSvr(m_fd));
    EXPECT_FALSE(std::filesystem::exists(m_fd.m_pathCfg)) << "a missing database was created";

    SqlFile& db = makeDatabase();
    DbFolder::updatePathSvr(m_fd);
    EXPECT_EQ(db.column("select pathSvr from files order by id"),
              (std::vector<std::string>{"a/b/x.txt", "a/b/d/y.txt", "a/b/d/e/z.txt"}));
}

// Only valid entries reach the database. f1 and f3 have their fields replaced whole, so f3's "old"
// is gone. f2 keeps its own fields, because its only entries are a bare string and an object id.
// Without a database, nothing is thrown and no file is created.
TEST_F(DbFolderTest, ChildFieldsReplaceOnlyTheListedFiles)
{
    Json::Value v;
    ASSERT_TRUE(JsonTool::loadText(R"({"files":[
        {"id":"f1","fields":{"k":"v"}},
        5, "f2", {"id":{"f2":1},"fields":{"bad":"id"}}, {"fields":{"no":"id"}},
        {"id":"f3","fields":{"n":"2","m":"x"}}]})",
                                   v));
    const std::optional<std::vector<ChildFields>> files = CommandReader::childFields(v);
    ASSERT_TRUE(files);
    EXPECT_NO_THROW(DbFolder::updateChildsField(m_fd, *files));
    EXPECT_FALSE(std::filesystem::exists(m_fd.m_pathCfg)) << "a missing database was created";

    SqlFile& db = makeDatabase();
    DbFolder::updateChildsField(m_fd, *files);
    std::vector<Fields> fields;
    for (const std::string& text : db.column("select fields from files order by id")) {
        FileData f;
        f.setFields(text);
        fields.push_back(f.getFields());
    }
    EXPECT_EQ(fields, (std::vector<Fields>{{{"k", "v"}}, {{"old", "2"}}, {{"m", "x"}, {"n", "2"}}}));
}

// Completed rows get complete = 1 and lenSvr = lenLoc, with their fields untouched. The in-flight
// row keeps complete = 0 but takes the given lenSvr (50) and its fields text.
TEST_F(DbFolderTest, SaveWritesCompletedAndInFlightFiles)
{
    SqlFile& db = makeDatabase();
    DbFolder(&db.con()).save({1, 2}, {{3, RowProgress{50, R"({"k":"v"})"}}});
    EXPECT_EQ(db.rows("select complete,lenSvr,fields from files order by id"),
              (std::vector<std::vector<std::string>>{
                  {"1", "100", R"({"old":"1"})"}, {"1", "200", R"({"old":"2"})"}, {"0", "50", R"({"k":"v"})"}}));
}

// The trigger aborts only the fields update of row 3. The DbError must undo the updates already
// made to rows 1 and 2. Running the same save again on the same object then succeeds, which shows
// the failed save left no transaction open.
TEST_F(DbFolderTest, SaveIsAllOrNothing)
{
    SqlFile& db = makeDatabase();
    // The completed rows update cleanly; the update of a file in flight (it sets fields) is refused.
    db.exec("create trigger refuse before update of fields on files begin select raise(abort,'refused'); end;");
    DbFolder folder(&db.con());
    EXPECT_THROW(folder.save({1, 2}, {{3, RowProgress{50, "{}"}}}), DbError);
    EXPECT_EQ(db.rows("select complete,lenSvr from files order by id"),
              (std::vector<std::vector<std::string>>{{"0", "0"}, {"0", "0"}, {"0", "0"}}));

    // The failed save left no transaction open: the next one commits.
    db.exec("drop trigger refuse");
    folder.save({1, 2}, {{3, RowProgress{50, "{}"}}});
    EXPECT_EQ(db.column("select lenSvr from files order by id"), (std::vector<std::string>{"100", "200", "50"}));
}

}  // namespace
