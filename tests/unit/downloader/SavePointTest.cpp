/*
 * Tests SavePoint, which takes the state of the blocks at one moment, flushes the mapped target
 * file, and only then commits the block rows and the validator to the block database. The fixture
 * creates a real three-block record database with full sync and opens it. It takes block 2 as the
 * running block and writes block 1 whole and the first 1000 bytes of block 2 into a real target
 * file. The tests check that commit writes nothing until a flush has succeeded, and that the rows
 * show the byte counts of the moment the point was taken.
 */
#include "downloader/jobs/SavePoint.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/io/FilePart.h"
#include "core/io/MapFileWriter.h"
#include "downloader/database/ItemStore.h"
#include "downloader/records/FileData.h"
#include "downloader/database/DbBlockReader.h"
#include "core/db/DbCon.h"
#include "downloader/database/DbFile.h"
#include "core/db/DbStatement.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace brannix;
using Vantor::Db::DbCon;
using Vantor::Db::DbStatement;

// One block in bytes; the target file is three blocks long.
const int kBlock = 1048576;

// (lenRecv, b_cmp) of every block row, in id order.
std::vector<std::pair<int, int>> blockRows(DbCon& con)
{
    // Rows are ordered by id, so index 0 of the result is block 1.
    DbStatement stmt(con, "select lenRecv,b_cmp from blocks order by id");
    std::vector<std::pair<int, int>> rows;
    while (stmt.stepRow()) rows.emplace_back(stmt.columnInt(0), stmt.columnInt(1));
    return rows;
}

// A download of three blocks halfway, in a real database next to a real target file: block 1
// is complete, block 2 runs and has received its first 1000 bytes.
class SavePointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        record = std::make_shared<FileData>(nullptr);
        record->m_pathLoc = dir.file("file.bin");
        record->m_lenSvr = 3 * kBlock;
        record->genCfgPath();
        ASSERT_TRUE(ItemStore::create(*record, Vantor::Db::DbTransaction::Sync::Full));
        ASSERT_TRUE(con.open(record->getPathDB()));
        DbBlockReader reader(&con);
        // The first next() passes over block 1; the second one yields block 2, the block that is
        // running.
        reader.next();
        running = {reader.next()};
        reader.close();

        // The length is set before open, so the file is mapped with room for all three blocks.
        writer.setLength(3 * kBlock);
        ASSERT_TRUE(writer.open(record->chosenFolder(), record->m_pathLoc));
        write(0, std::string(kBlock, 'a'));
        write(kBlock, std::string(1000, 'b'));
        // Matches the 1000 bytes just written, so the running block's count agrees with the file.
        running.front()->m_lenRecv = 1000;
    }

    void write(std::int64_t pos, const std::string& bytes)
    {
        // Maps a window of one block at `pos`; free releases it, so later writes and flushes see
        // no open window.
        std::shared_ptr<FilePart> window = writer.getPart(pos, kBlock);
        ASSERT_TRUE(window);
        ASSERT_TRUE(window->write(bytes.data(), bytes.size()));
        window->free();
    }

    // The rows as ItemStore::create leaves them: nothing received and no block complete.
    const std::vector<std::pair<int, int>> untouched{{0, 0}, {0, 0}, {0, 0}};
    testsupport::ScratchDir dir;
    std::shared_ptr<FileData> record;
    DbCon con;
    FileBlockList running;
    MapFileWriter writer;
};

TEST_F(SavePointTest, RowsFollowTheFlushAndCountTheBytesOfTheirMoment)
{
    SavePoint point({1}, running, "\"v1\"", 0);
    // This 5000 is taken after the point, so the committed row must still show 1000.
    running.front()->m_lenRecv = 5000;  // the request goes on after the point was taken
    DbFile db(&con);
    EXPECT_FALSE(point.commit(db)) << "rows written before the bytes were flushed";
    EXPECT_EQ(blockRows(con), untouched);

    ASSERT_TRUE(point.flush(writer)) << std::strerror(errno);
    EXPECT_TRUE(point.commit(db));
    EXPECT_EQ(blockRows(con), (std::vector<std::pair<int, int>>{{kBlock, 1}, {1000, 0}, {0, 0}}));
    EXPECT_EQ(db.validator(), "\"v1\"") << "the bytes are kept with the version they are of";
    DbStatement mode(con, "PRAGMA synchronous");
    ASSERT_TRUE(mode.stepRow());
    EXPECT_EQ(mode.columnInt(0), 2) << "rows are written synchronously (FULL), so a power cut cannot corrupt them";
}

TEST_F(SavePointTest, FailedFlushWritesNoRow)
{
    // A closed writer makes flush fail with EBADF. errno is cleared first so the check proves that
    // flush set it.
    writer.close();
    SavePoint point({1}, running, "\"v1\"", 0);
    errno = 0;
    EXPECT_FALSE(point.flush(writer));
    EXPECT_EQ(errno, EBADF);
    DbFile db(&con);
    EXPECT_FALSE(point.commit(db));
    EXPECT_EQ(blockRows(con), untouched);
    EXPECT_EQ(db.validator(), "");
}

}  // namespace
