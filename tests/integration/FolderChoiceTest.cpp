#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/integration/DownloadFixture.h"

namespace integration {
namespace {

namespace fs = std::filesystem;

// Marks the row of `pathLoc` complete in folder database `database`, as a download would.
bool markComplete(const std::string& database, const std::string& pathLoc) {
    sqlite3* db = nullptr;
    bool done = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    sqlite3_stmt* statement = nullptr;
    done = done &&
           sqlite3_prepare_v2(db, "update files set complete=1,lenLoc=lenSvr where pathLoc=?;", -1, &statement,
                              nullptr) == SQLITE_OK &&
           sqlite3_bind_text(statement, 1, pathLoc.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
           sqlite3_step(statement) == SQLITE_DONE && sqlite3_changes(db) == 1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return done;
}

// The page's folder commands against the real brannix, offscreen: no desktop opener, no user
// to answer a dialog.
class FolderChoiceTest : public DownloadFixture {
protected:
    // The "init_folder" command of a folder "item" holding a.txt and sub/b.txt, served by the
    // test server; records their MD5.
    Json::Value folderCommand() {
        Json::Value command = object({{"name", "init_folder"}, {"id", "folder-item"}, {"nameLoc", "item"},
                                      {"fileUrl", server().url("/folder")}});
        unsigned seed = 1;
        for (const std::string rel : {"a.txt", "sub/b.txt"}) {
            fs::create_directories((fs::path(server().root().path()) / rel).parent_path());
            m_md5[rel] = md5OfFile(server().root().writePattern(rel, 70000, seed++));
            command["files"].append(object({{"pathRel", rel}, {"pathSvr", rel}, {"f_id", "f-" + rel},
                                            {"nameLoc", fs::path(rel).filename().string()},
                                            {"lenSvr", 70000}}));
        }
        return command;
    }

    std::string local(const std::string& rel) const { return (fs::path(folder().path()) / "item" / rel).string(); }

    static Json::Value initFolder(Page& page, const Json::Value& command) {
        page.send(command);
        const auto answer = page.waitFor({"init_file_cmp", "down_error"}, command["id"].asString(), kFrameTimeout);
        return answer ? *answer : Json::Value();
    }

    std::map<std::string, std::string> m_md5;
};

// The dialog waits for a user that never comes; the page's other commands are still answered,
// and the show-folder commands return at once without an answer.
TEST_P(FolderChoiceTest, OpenCommandsReturnQuietlyAndTheProgramStaysResponsive) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    const std::string file = folder().write("a.iso", "a");
    page.send(object({{"name", "open_folder"}}));
    page.send(object({{"name", "open_path"}, {"pathLoc", file}}));
    page.send(object({{"name", "open_file"}, {"pathLoc", file}}));
    page.send(object({{"name", "open_path"}, {"pathLoc", file + "/x"}}));
    page.send(object({{"name", "open_child"}, {"folder", object({{"id", "none"}, {"nameLoc", "item"}})},
                      {"file", ""}}));
    for (int round = 0; round < 2; ++round) {
        page.send(object({{"name", "add_url"}, {"id", "u" + std::to_string(round)},
                          {"fileUrl", server().url("/files/x.bin")}, {"nameLoc", "x.bin"}}));
        const auto answer = page.waitFor({"add_url"}, "u" + std::to_string(round), kFrameTimeout);
        ASSERT_TRUE(answer) << "no answer while the dialog is open";
    }
    EXPECT_TRUE(page.seen("open_folder").empty());
    EXPECT_TRUE(page.seen("down_error").empty());
}

TEST_P(FolderChoiceTest, FolderClearDeletesOldFilesInsideTheFolderOnly) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    const std::string outside = folder().write("outside/keep.txt", "k");
    const std::string neighbour = folder().write("neighbour.txt", "n");
    const std::string oldA = folder().write("item/a.txt", "old");
    const std::string oldC = folder().write("item/sub/deep/c.txt", "old");
    fs::create_directory_symlink(fs::path(outside).parent_path(), local("to-outside"));

    Json::Value command = folderCommand();
    command["FolderClear"] = true;
    const Json::Value reply = initFolder(page, command);
    ASSERT_EQ(reply["name"], "init_file_cmp") << jsonText(reply);
    EXPECT_FALSE(fs::exists(oldA));
    EXPECT_FALSE(fs::exists(oldC));
    EXPECT_TRUE(fs::is_directory(local("sub/deep")));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(neighbour));
}

// The download folder itself (an explicit "pathLoc") is never cleared; the record still answers.
TEST_P(FolderChoiceTest, FolderClearRefusesTheDownloadFolderItself) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    const std::string kept = folder().write("mine.txt", "m");
    Json::Value command = folderCommand();
    command["FolderClear"] = true;
    command["pathLoc"] = folder().path();
    const Json::Value reply = initFolder(page, command);
    ASSERT_EQ(reply["name"], "init_file_cmp") << jsonText(reply);
    EXPECT_TRUE(fs::exists(kept));
}

// Files the old database counts as complete are deleted too: the folder starts afresh and every
// file is fetched again, so the folder never completes with files missing.
TEST_P(FolderChoiceTest, AfterClearingCompletedFilesAreFetchedAgain) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(openPage(page));
    Json::Value command = folderCommand();
    ASSERT_EQ(initFolder(page, command)["name"], "init_file_cmp");
    folder().write("item/a.txt", "done earlier");
    const std::vector<std::string> databases = databasesIn(folder().path());
    ASSERT_EQ(databases.size(), 1u);
    ASSERT_TRUE(markComplete(databases.front(), local("a.txt")));
    ASSERT_EQ(initFolder(page, command)["cmpCount"], 1) << "the database kept the completed row";

    command["FolderClear"] = true;
    const Json::Value reply = initFolder(page, command);
    ASSERT_EQ(reply["name"], "init_file_cmp") << jsonText(reply);
    EXPECT_EQ(reply["cmpCount"], 0);
    EXPECT_FALSE(fs::exists(local("a.txt")));

    page.send(object({{"name", "down_folder"}, {"id", command["id"]}, {"nameLoc", "item"}}));
    Json::Value end;
    ASSERT_NO_FATAL_FAILURE(finalEvent(page, command, end));
    ASSERT_EQ(end["name"], "down_complete") << jsonText(end);
    for (const auto& [rel, md5] : m_md5) EXPECT_EQ(md5OfFile(local(rel)), md5) << rel;
}

INSTANTIATE_TEST_SUITE_P(Brannix, FolderChoiceTest, ::testing::Values(brannix()), programName);

}  // namespace
}  // namespace integration
