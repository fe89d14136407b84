/*
 * Exercises the block database behind a download: ItemStore::create cuts a file record into rows
 * of the blocks table, DbBlockReader pages through unfinished rows, and DbFile marks blocks
 * complete, saves received byte counts and reads a record back. The fixture makes a record in a
 * scratch folder, creates its database and opens the same file on con, so each test can inspect
 * the rows with plain SQL next to the code under test. A record built with no AppConfig uses
 * blocks of 1048576 bytes, the size kBlock names.
 */
#include "downloader/database/DbFile.h"

#include <filesystem>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "downloader/database/ItemStore.h"
#include "downloader/records/FileData.h"
#include "downloader/database/DbBlockReader.h"
#include "core/db/DbCon.h"
#include "downloader/database/DbMaker.h"
#include "core/db/DbStatement.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace brannix;
using Vantor::Db::DbCon;
using Vantor::Db::DbStatement;

const std::int64_t kBlock = 1048576;

// One row of blocks in the column order blockRows selects, compared field by field; operator<<
// lets gtest print a mismatching row.
struct BlockRow {
    int id;
    int length;
    int lenRecv;
    int cmp;
    bool operator==(const BlockRow& o) const
    {
        return id == o.id && length == o.length && lenRecv == o.lenRecv && cmp == o.cmp;
    }
};

std::ostream& operator<<(std::ostream& os, const BlockRow& r)
{
    return os << "{" << r.id << "," << r.length << "," << r.lenRecv << "," << r.cmp << "}";
}

std::vector<BlockRow> blockRows(DbCon& con)
{
    DbStatement stmt(con, "select id,length,lenRecv,b_cmp from blocks order by id");
    std::vector<BlockRow> rows;
    while (stmt.stepRow()) rows.push_back({stmt.columnInt(0), stmt.columnInt(1), stmt.columnInt(2), stmt.columnInt(3)});
    return rows;
}

std::vector<int> ids(const FileBlockList& blocks)
{
    std::vector<int> out;
    for (const auto& block : blocks) out.push_back(block->m_id);
    return out;
}

// A file record of `length` bytes whose database has been created in a scratch folder.
class DbFileTest : public ::testing::Test {
protected:
    std::shared_ptr<FileData> makeRecord(std::int64_t length)
    {
        auto record = std::make_shared<FileData>(nullptr);
        record->m_pathLoc = dir.file("file.bin");
        record->m_lenSvr = length;
        record->f_id = "server-id";
        record->m_fields["a"] = "1";
        // Runs before create, whose database con then opens at getPathDB.
        record->genCfgPath();
        EXPECT_TRUE(ItemStore::create(*record, Vantor::Db::DbTransaction::Sync::Full));
        EXPECT_TRUE(con.open(record->getPathDB()));
        return record;
    }

    testsupport::ScratchDir dir;
    DbCon con;
    std::mutex mt;
};

TEST_F(DbFileTest, NewDatabaseHasOneUnfinishedRowPerBlock)
{
    makeRecord(2500000);
    // 2500000 = 2 × 1048576 + 402848, so the last row holds only the remainder.
    EXPECT_EQ(blockRows(con), (std::vector<BlockRow>{{1, 1048576, 0, 0}, {2, 1048576, 0, 0}, {3, 402848, 0, 0}}));
    DbFile db(&con);
    EXPECT_EQ(db.blockCmpCount(), 0);
    EXPECT_EQ(db.lenLoc(), 0);
}

// The sanitizers' allocators keep freed memory in quarantine and add shadow memory: peak
// memory says nothing about what the code holds there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPeakMemoryMeaningful = false;
#else
constexpr bool kPeakMemoryMeaningful = true;
#endif

// Peak resident memory of this process in bytes.
std::int64_t peakMemory()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, hence the factor 1024; it is a peak, so it only grows
    // during the process.
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

// Cutting a file is streamed into its database: two million rows (8 GiB in page-sized blocks)
// raise the peak memory by far less than a list of blocks would take (over 100 bytes each), and
// come out as one row per block in order.
TEST_F(DbFileTest, ManyBlocksAreWrittenWithoutAListInMemory)
{
    const int pageSize = static_cast<int>(::sysconf(_SC_PAGESIZE));
    const std::int64_t length = 8LL << 30;
    // With 4096-byte pages this is 8 GiB / 4096 = 2097152 blocks.
    const std::int64_t blocks = length / pageSize;
    auto cfg = std::make_shared<AppConfig>();
    // A config is needed so the block size can be one page; at 1048576 bytes the same length would
    // give only 8192 rows.
    cfg->setFilePart(pageSize);
    auto record = std::make_shared<FileData>(cfg);
    record->m_pathLoc = dir.file("large.bin");
    record->m_lenSvr = length;
    record->f_id = "server-id";
    record->genCfgPath();

    const std::int64_t before = peakMemory();
    ASSERT_TRUE(ItemStore::create(*record, Vantor::Db::DbTransaction::Sync::Full));
    if (kPeakMemoryMeaningful) {
        // 2097152 blocks at over 100 bytes each would already pass 200 MB, far above this 32 MiB
        // bound.
        EXPECT_LT(peakMemory() - before, 32LL << 20);
    }

    EXPECT_EQ(record->m_blockCount, blocks);
    ASSERT_TRUE(con.open(record->getPathDB()));
    // The totals show each block once, ids running up to the count, lengths adding up to the file
    // size, and nothing received or complete.
    DbStatement totals(con, "select count(id),max(id),sum(length),sum(lenRecv),sum(b_cmp) from blocks");
    ASSERT_TRUE(totals.stepRow());
    EXPECT_EQ(totals.columnInt64(0), blocks);
    EXPECT_EQ(totals.columnInt64(1), blocks);
    EXPECT_EQ(totals.columnInt64(2), length);
    EXPECT_EQ(totals.columnInt64(3), 0);
    EXPECT_EQ(totals.columnInt64(4), 0);
    // A row whose b_index is not id - 1 or whose offset is not b_index pages counts as misplaced;
    // a count of zero means every row is in order.
    DbStatement misplaced(con, "select count(id) from blocks where b_index != id - 1 or offset != b_index * ?");
    misplaced.bind(1, std::int64_t{pageSize});
    ASSERT_TRUE(misplaced.stepRow());
    EXPECT_EQ(misplaced.columnInt64(0), 0);
}

TEST_F(DbFileTest, CompleteBlocksAreSkippedByPaging)
{
    makeRecord(3 * kBlock);
    DbFile db(&con);
    // Completing block 2 sets its lenRecv to its full length and b_cmp to 1, and lenLoc counts
    // those bytes.
    ASSERT_TRUE(db.complete({2}));

    EXPECT_EQ(blockRows(con)[1], (BlockRow{2, 1048576, 1048576, 1}));
    EXPECT_EQ(db.blockCmpCount(), 1);
    EXPECT_EQ(db.lenLoc(), kBlock);

    DbBlockReader reader;
    reader.m_con = &con;
    reader.m_mt = &mt;
    FileBlockList page;
    // nextPage leaves completed rows out, so block 3 follows block 1 and keeps its offset of 2 ×
    // kBlock.
    ASSERT_NO_THROW(reader.nextPage(page));
    EXPECT_EQ(ids(page), (std::vector<int>{1, 3}));
    EXPECT_EQ(page.back()->m_offset, 2 * kBlock);
}

TEST_F(DbFileTest, PagesHoldAtMostTenBlocks)
{
    makeRecord(25 * kBlock);
    DbBlockReader reader;
    reader.m_con = &con;
    reader.m_mt = &mt;
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 4; ++i) {
        FileBlockList page;
        ASSERT_NO_THROW(reader.nextPage(page));
        sizes.push_back(page.size());
    }
    // 25 unfinished blocks come in pages of 10, 10 and 5, then an empty page; max_id ends at the
    // last id read.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 10, 5, 0}));
    EXPECT_EQ(reader.max_id, 25);
}

TEST_F(DbFileTest, ProcessSavesReceivedBytesAndUpdateStoresTheTotal)
{
    auto record = makeRecord(3 * kBlock);
    DbBlockReader reader(&con);
    // The two calls to next give blocks 1 and 2, in id order, as the rows checked below show.
    FileBlockList running{reader.next(), reader.next()};
    reader.close();
    running.front()->m_lenRecv = 100;
    running.back()->m_lenRecv = 7;
    DbFile db(&con);
    // process writes each block's m_lenRecv to its row; lenLoc then sums lenRecv over the rows,
    // 100 + 7 = 107.
    ASSERT_TRUE(db.process(running));
    EXPECT_EQ(blockRows(con)[0].lenRecv, 100);
    EXPECT_EQ(blockRows(con)[1].lenRecv, 7);
    EXPECT_EQ(db.lenLoc(), 107);

    record->m_lenLoc = 107;
    // update writes the record's m_lenLoc into the file table, apart from the blocks.
    ASSERT_TRUE(db.update(*record));
    DbStatement stmt(con, "select lenLoc from file");
    ASSERT_TRUE(stmt.stepRow());
    EXPECT_EQ(stmt.columnInt64(0), 107);
}

TEST_F(DbFileTest, ReadResumesWithTheSumOfReceivedBytes)
{
    auto stored = makeRecord(2500000);
    DbBlockReader reader(&con);
    FileBlockList running{reader.next()};
    running.front()->m_lenRecv = 5000;
    ASSERT_TRUE(DbFile(&con).process(running));

    auto record = std::make_shared<FileData>(nullptr);
    record->m_id = stored->m_id;
    // A wrong m_lenSvr shows that read replaces it with the stored length.
    record->m_lenSvr = 1;
    ASSERT_EQ(DbFile(&con).read(*record), DbFile::ReadResult::Loaded);
    EXPECT_EQ(record->m_lenSvr, 2500000);
    // The resumed local length is the sum of lenRecv over all blocks, here only the 5000 of block
    // 1.
    EXPECT_EQ(record->getLenLoc(), 5000);
    EXPECT_EQ(record->m_blockCount, 3);
    EXPECT_EQ(record->f_id, "server-id");
    EXPECT_EQ(record->m_fields.at("a"), "1");
}

TEST_F(DbFileTest, ReadOfAnEmptyFileTableChangesNothing)
{
    ASSERT_TRUE(con.openOrCreate(dir.file("empty.db")));
    // DbMaker creates the tables with no row in file, so read finds nothing to load.
    ASSERT_TRUE(DbMaker(&con).create());
    FileData record(nullptr);
    const std::string id = record.m_id;
    record.m_lenSvr = 9;
    EXPECT_EQ(DbFile(&con).read(record), DbFile::ReadResult::NoRow);
    EXPECT_EQ(record.m_id, id);
    EXPECT_EQ(record.m_lenSvr, 9);
}

TEST_F(DbFileTest, ADatabaseOfAnotherIdIsRefused)
{
    auto stored = makeRecord(2500000);
    // Releases the fixture's handle before loadFile opens the same database.
    con.close();
    FileData other(nullptr);
    other.m_pathDB = stored->getPathDB();
    other.m_lenSvr = 9;
    // The refusal sets m_dbOtherItem and leaves m_lenSvr and f_id as they were.
    EXPECT_FALSE(ItemStore::loadFile(other));
    EXPECT_TRUE(other.m_dbOtherItem);
    EXPECT_EQ(other.m_lenSvr, 9);
    EXPECT_TRUE(other.f_id.empty());
}

TEST_F(DbFileTest, OpenWithoutCreateNeedsAnExistingFile)
{
    const std::string path = dir.file("missing.db");
    // open does not create a missing file and leaves con closed.
    EXPECT_FALSE(con.open(path));
    EXPECT_FALSE(con.isOpen());
    EXPECT_FALSE(std::filesystem::exists(path));
    // Closing a closed connection, even twice, is accepted.
    con.close();
    con.close();
}

}  // namespace
