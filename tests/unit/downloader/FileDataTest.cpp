/*
 * Tests FileData and FolderData against an AppConfig whose download folder is a scratch directory.
 * One test builds an item's block database with ItemStore::create and reads the blocks table back
 * through DbCon to check ids, indexes, offsets and lengths. Another checks how the database file
 * name follows the m_cfgFileGen setting, and the last checks the fields toJson writes. Each test
 * sets m_id and m_pathLoc before calling genCfgPath, which derives the database path from them.
 */
#include "downloader/records/FileData.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/encoding/Encoder.h"
#include "downloader/database/ItemStore.h"
#include "downloader/records/FolderData.h"
#include "core/db/DbCon.h"
#include "core/db/DbStatement.h"
#include "engine/command/JsonTool.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace brannix;
using Vantor::Db::DbCon;
using Vantor::Db::DbStatement;

// Parses the expected JSON text and fails the current test, reporting the text, if it does not
// parse.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(JsonTool::loadText(text, v)) << text;
    return v;
}

// The configuration records take, its download folder a scratch folder.
class FileDataTest : public ::testing::Test {
protected:
    // Every record shares this configuration, so a change to cfg, such as m_cfgFileGen in the name
    // test, applies to each record made after it.
    FileDataTest() { cfg->setFolder(dir.path()); }

    std::shared_ptr<FileData> record() { return std::make_shared<FileData>(cfg); }

    testsupport::ScratchDir dir;
    std::shared_ptr<AppConfig> cfg = std::make_shared<AppConfig>();
};

// The database of a new item holds one unfinished row per block of the fetched length, in order.
TEST_F(FileDataTest, BlocksFollowTheDownloadedLength)
{
    // 2500000 bytes in blocks of 1048576 gives two whole blocks and 2500000 − 2097152 = 402848.
    // Length zero gives no rows. An encrypted item is cut by lenSvrSec (1048592 = 1048576 + 16)
    // and not by its lenSvr of 100.
    struct Case {
        std::int64_t lenSvr;
        bool encrypt;
        std::int64_t lenSvrSec;
        std::vector<int> lengths;
    } cases[] = {
        {2500000, false, 0, {1048576, 1048576, 402848}},
        {1048576, false, 0, {1048576}},
        {0, false, 0, {}},
        {100, true, 1048592, {1048576, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lenSvr);
        auto file = record();
        file->m_id = "blocks-" + std::to_string(c.lenSvr);
        file->m_pathLoc = dir.file("blocks.bin");
        file->m_lenSvr = c.lenSvr;
        file->m_encrypt = c.encrypt;
        file->m_lenSvrSec = c.lenSvrSec;
        file->genCfgPath();
        ASSERT_TRUE(ItemStore::create(*file, Vantor::Db::DbTransaction::Sync::Full));
        EXPECT_EQ(file->m_blockCount, static_cast<int>(c.lengths.size()));

        DbCon con;
        ASSERT_TRUE(con.open(file->getPathDB()));
        DbStatement rows(con, "select id,b_index,offset,length,lenRecv,b_cmp from blocks order by id");
        std::vector<int> lengths;
        std::int64_t offset = 0;
        // Rows must carry ids starting at 1 and indexes starting at 0, and each offset must equal
        // the sum of the earlier lengths, with nothing received and no block complete.
        while (rows.stepRow()) {
            EXPECT_EQ(rows.columnInt(0), static_cast<int>(lengths.size()) + 1);
            EXPECT_EQ(rows.columnInt(1), static_cast<int>(lengths.size()));
            EXPECT_EQ(rows.columnInt64(2), offset);
            EXPECT_EQ(rows.columnInt(4), 0);
            EXPECT_EQ(rows.columnInt(5), 0);
            offset += rows.columnInt(3);
            lengths.push_back(rows.columnInt(3));
        }
        EXPECT_EQ(lengths, c.lengths);
    }
}

TEST_F(FileDataTest, DatabaseNameFollowsTheSetting)
{
    const std::string id = "0123456789abcdef0123456789abcdef";
    // Both crc forms and the name form use the first six characters of the id's CRC. "name" puts
    // it after the file's stem, "a.", and "CRC" shows the setting is matched regardless of case.
    const std::string crc6 = Encoder().crc(id).substr(0, 6);
    struct Case {
        std::string gen;
        std::string expected;
    } cases[] = {
        {"crc", "/home/u/Downloads/" + crc6 + ".db"},
        {"CRC", "/home/u/Downloads/" + crc6 + ".db"},
        {"md5", "/home/u/Downloads/" + Encoder().md5(id, true) + ".db"},
        {"name", "/home/u/Downloads/a." + crc6 + ".db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gen);
        cfg->m_cfgFileGen = c.gen;
        auto file = record();
        file->m_id = id;
        file->m_pathLoc = "/home/u/Downloads/a.iso";
        file->genCfgPath();
        EXPECT_EQ(file->getPathDB(), c.expected);
    }
}

TEST_F(FileDataTest, ToJsonWritesTheItemMembers)
{
    auto file = record();
    file->m_id = "i";
    file->m_pathLoc = "/d/noext";
    file->m_lenSvr = 4096;
    file->m_lenLoc = 1024;
    Json::Value out;
    file->toJson(out);
    EXPECT_EQ(out["ext"], "");
    EXPECT_TRUE(out["fields"].isNull());
    // 1024 of 4096 bytes gives 25.00%, and 4096 bytes prints as 4.00KB. A path without an
    // extension gives an empty ext, and empty m_fields gives null.
    EXPECT_EQ(out["perLoc"], "25.00%");
    EXPECT_EQ(out["lenLoc"].asInt64(), 1024);
    EXPECT_EQ(out["sizeSvr"], "4.00KB");
    EXPECT_EQ(out["pathLoc"], "/d/noext");

    file->m_pathLoc = "/d/a.zip";
    file->m_fields["k"] = "v";
    file->toJson(out);
    EXPECT_EQ(out["ext"], ".zip");
    EXPECT_EQ(out["fields"], parse(R"({"k":"v"})"));

    // With 2 of 2 files complete, the folder reports allComplete and marks itself with fdTask
    // true.
    FolderData folder(cfg);
    folder.m_fileCount = 2;
    folder.m_cmpCount = 2;
    Json::Value fd;
    folder.toJson(fd);
    EXPECT_EQ(fd["fileCount"], 2);
    EXPECT_EQ(fd["cmpCount"], 2);
    EXPECT_EQ(fd["fdTask"], true);
    EXPECT_TRUE(folder.allComplete());
    EXPECT_EQ(folder.getType(), dtFolder);
}

}  // namespace
