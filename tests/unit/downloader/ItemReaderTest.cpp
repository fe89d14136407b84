/*
 * Tests how ItemReader turns a JSON item into a FileData record under a configuration whose
 * download folder is a scratch folder. Each read goes through `readFile`, which reads the item and
 * then resumes it with ItemStore::resumeFile, so a test sees the record after both steps. A
 * Refusal thrown by either step is caught by `refusalOf` and turned into the "down_error" event it
 * would produce. The cases cover a missing folder, a block database left by an earlier read that
 * overrides the new command, names from outside being cut to one part inside the folder, and an
 * explicit pathLoc being kept as given.
 */
#include "downloader/channel/ItemReader.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "downloader/database/ItemStore.h"
#include "downloader/records/FileData.h"
#include "engine/Events.h"
#include "engine/command/JsonTool.h"
#include "engine/command/Refusal.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace brannix;
using engine::command::Refusal;

// A malformed test text fails the test and prints the text, but still returns the value it got, so
// the test goes on.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(JsonTool::loadText(text, v)) << text;
    return v;
}

// The reader of a configuration whose download folder is a scratch folder.
class ItemReaderTest : public ::testing::Test {
protected:
    // The folder is set before any reader is made, so every reader made by `reader()` sees the
    // scratch folder.
    ItemReaderTest() { cfg->setFolder(dir.path()); }

    ItemReader reader() const { return ItemReader(cfg); }
    // A file item read and resumed as "down_file" does.
    std::shared_ptr<FileData> readFile(const Json::Value& v) const
    {
        std::shared_ptr<FileData> file = reader().file(v);
        ItemStore::resumeFile(*file);
        return file;
    }
    // The "down_error" a refusal of `v` becomes; null when `v` is read.
    Json::Value refusalOf(const Json::Value& v) const
    {
        // Only a Refusal becomes an event; any other exception leaves the test and fails it. A
        // null value means the item was read and resumed without a refusal.
        try {
            readFile(v);
        } catch (const Refusal& refusal) {
            return engine::Events::downError(refusal.id(), refusal.code(), refusal.detail());
        }
        return Json::Value();
    }

    testsupport::ScratchDir dir;
    std::shared_ptr<AppConfig> cfg = std::make_shared<AppConfig>();
};

TEST_F(ItemReaderTest, MissingFolderWithoutPathIsRefusedWithCode7)
{
    const std::string missing = dir.file("missing");
    // There is no pathLoc and folderLoc names a folder that does not exist, so the item is refused
    // with code 7, and the event carries the missing folder as its path.
    EXPECT_EQ(refusalOf(parse(R"({"id":"x1","nameLoc":"a.bin","folderLoc":")" + missing + R"("})")),
              parse(R"({"name":"down_error","id":"x1","path":")" + missing + R"(","code":7})"));
}

TEST_F(ItemReaderTest, AnExistingDatabaseOverridesTheCommand)
{
    // The lenSvr here is a string. This first read, which has a server id, leaves a block database
    // at getPathDB.
    const auto first = readFile(parse(R"({"id":"item1","f_id":"f","nameLoc":"a.bin","lenSvr":"2500000",
                                          "fileUrl":"http://h/a","fields":{"a":"2"}})"));
    ASSERT_TRUE(std::filesystem::exists(first->getPathDB()));

    // This item has the same id and server id as the first but different values. The database made
    // by the first read wins for size, URL and block count. Fields are merged: the stored "a"
    // wins, and the new "b" is added.
    const auto second = readFile(parse(R"({"id":"item1","f_id":"f","nameLoc":"a.bin","lenSvr":5,
                                           "fileUrl":"http://other","fields":{"a":"1","b":"3"}})"));
    EXPECT_EQ(second->getPathDB(), first->getPathDB());
    EXPECT_EQ(second->m_lenSvr, 2500000);
    EXPECT_EQ(second->m_url, "http://h/a");
    EXPECT_EQ(second->m_blockCount, 3);
    EXPECT_EQ(second->m_fields, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
}

TEST_F(ItemReaderTest, WithoutServerIdNoDatabaseIsCreated)
{
    // Without id or f_id, a 32-character id is generated and no block database is written.
    const auto file = readFile(parse(R"({"nameLoc":"a.bin","lenSvr":10})"));
    EXPECT_EQ(file->m_id.size(), 32u);
    EXPECT_FALSE(std::filesystem::exists(file->getPathDB()));
}

TEST_F(ItemReaderTest, OutsideNamesStayInsideTheFolder)
{
    struct Case {
        std::string nameLoc;
        std::string expected;  // file name inside the folder; empty: refused with 16
    } cases[] = {
        {"../../etc/passwd", "passwd"},
        {"/abs/x.txt", "x.txt"},
        {"a\\..\\b.txt", "b.txt"},
        {"sub/./c.bin/", "c.bin"},
        {"..", ""},
        {"./.", ""},
        {". .", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameLoc);
        Json::Value v;
        v["id"] = "n1";
        v["f_id"] = "f";
        v["lenSvr"] = 10;
        v["nameLoc"] = c.nameLoc;
        // A refused name gives an event without a path.
        if (c.expected.empty()) {
            EXPECT_EQ(refusalOf(v), parse(R"({"name":"down_error","id":"n1","code":16})"));
            continue;
        }
        const auto file = readFile(v);
        EXPECT_EQ(file->getPathLoc(), dir.path() + "/" + c.expected);
        EXPECT_EQ(std::filesystem::path(file->getPathDB()).parent_path(), dir.path());
        // Every case reuses id "n1" and f_id "f", so the database is removed. A later case must
        // not find this one's database and take its values.
        std::filesystem::remove(file->getPathDB());
    }
}

TEST_F(ItemReaderTest, AnExplicitPathIsUsedAsGiven)
{
    // The path keeps its "..". A nameLoc of ".." and a missing folderLoc would each be refused on
    // their own, but neither matters once pathLoc is given.
    const std::string path = dir.path() + "/sub/../given.bin";
    Json::Value v;
    v["pathLoc"] = path;
    v["nameLoc"] = "..";
    v["folderLoc"] = dir.file("missing");
    EXPECT_EQ(readFile(v)->getPathLoc(), path);
}

}  // namespace
