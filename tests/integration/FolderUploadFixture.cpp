/*
 * Drives a folder upload through the page and inspects what it left behind. writeTree puts pattern
 * files on disk, and addFolder returns the page's record for that folder. Each later folder
 * command echoes the record, and the helper then waits for the stage's final event for that id.
 * scanTree chains the first three steps. After an upload, the server's logged block requests are
 * polled and summed, and the folder database is read or altered through a fresh SQLite connection
 * opened for each call.
 */
#include "tests/integration/FolderUploadFixture.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/integration/PageCrypto.h"

namespace integration {

namespace fs = std::filesystem;

namespace {

// SQLite retries a locked database for up to this many milliseconds before giving SQLITE_BUSY.
constexpr int kBusyMs = 5000;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Deleters let every early return release the connection or the statement.
struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;

// Opens an existing database read-write (a hot journal left by a killed writer is rolled back,
// as quorel would on its next open); waits while another connection writes.
SqliteDb openDatabase(const std::string& path) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // Ownership is taken before the result is checked because sqlite3_open_v2 usually hands back a
    // handle even on failure, and that handle must still be closed.
    SqliteDb owned(db);
    EXPECT_EQ(opened, SQLITE_OK) << "cannot open " << path;
    if (opened != SQLITE_OK)
        return nullptr;
    sqlite3_busy_timeout(db, kBusyMs);
    return owned;
}

}  // namespace

// The map is visited in sorted path order and the seed rises once per file. For example, {"a/":0,
// "a/b.txt":10, "c.txt":5} makes folder a, then b.txt with seed 1 and c.txt with seed 2. Folder
// entries take no seed, and their size is ignored.
std::string FolderUploadFixture::writeTree(const std::string& name, const Tree& tree) {
    const fs::path root = fs::path(files().path()) / name;
    fs::create_directories(root);
    unsigned seed = 1;
    for (const auto& [rel, size] : tree) {
        const fs::path path = root / rel;
        if (!rel.empty() && rel.back() == '/') {
            fs::create_directories(path);
            continue;
        }
        fs::create_directories(path.parent_path());
        // writePattern takes a path relative to the scratch root, so the absolute path is turned
        // back into one.
        files().writePattern(fs::relative(path, files().path()).string(), size, seed++);
    }
    return root.string();
}

void FolderUploadFixture::addFolder(Page& page, const std::string& path, Json::Value& record,
                                    const Json::Value& fields) {
    Json::Value command;
    command["name"] = "add_folder";
    command["pathLoc"] = path;
    if (!fields.isNull())
        command["fields"] = fields;
    page.send(command);
    // The empty id matches any "open_folders" frame, and exactly one folder must come back.
    const auto answer = page.waitFor({"open_folders"}, "", kFrameTimeout);
    ASSERT_TRUE(answer) << "no open_folders answer to add_folder " << path;
    ASSERT_EQ((*answer)["folders"].size(), 1u);
    record = (*answer)["folders"][0];
}

void FolderUploadFixture::sendFolderCommand(Page& page, const char* name, const Json::Value& record) {
    Json::Value command;
    command["name"] = name;
    // The id, pathLoc and any fields are copied from the record so the page acts on the same
    // folder.
    command["id"] = record["id"];
    command["pathLoc"] = record["pathLoc"];
    if (record.isMember("fields"))
        command["fields"] = record["fields"];
    page.send(command);
}

void FolderUploadFixture::folderEvent(Page& page, const Json::Value& record, const char* stage, Json::Value& event,
                                      std::chrono::milliseconds timeout) {
    const std::string id = record["id"].asString();
    // Any stage other than "scan" or "check" waits for "post_complete".
    const std::string done = std::string(stage) == "scan" ? "scan_complete"
                             : std::string(stage) == "check" ? "md5_complete"
                                                             : "post_complete";
    // Error and stop events also end the wait, so callers must check the event's name.
    const auto answer = page.waitFor({done, "post_error", "post_stoped", "md5_error"}, id, timeout);
    ASSERT_TRUE(answer) << "no final event of the folder's " << stage;
    event = *answer;
}

void FolderUploadFixture::scanFolder(Page& page, const Json::Value& record, Json::Value& event) {
    sendFolderCommand(page, "scan_folder", record);
    ASSERT_NO_FATAL_FAILURE(folderEvent(page, record, "scan", event));
}

void FolderUploadFixture::checkFolder(Page& page, const Json::Value& record, Json::Value& event) {
    sendFolderCommand(page, "check_folder", record);
    ASSERT_NO_FATAL_FAILURE(folderEvent(page, record, "check", event));
}

void FolderUploadFixture::postFolder(Page& page, const Json::Value& record, Json::Value& event,
                                     std::chrono::milliseconds timeout) {
    sendFolderCommand(page, "post_folder", record);
    ASSERT_NO_FATAL_FAILURE(folderEvent(page, record, "post", event, timeout));
}

void FolderUploadFixture::scanTree(Page& page, const std::string& name, const Tree& tree, std::string& root,
                                   Json::Value& record, Json::Value& scanned) {
    root = writeTree(name, tree);
    ASSERT_NO_FATAL_FAILURE(addFolder(page, root, record));
    ASSERT_NO_FATAL_FAILURE(scanFolder(page, record, scanned));
    ASSERT_EQ(scanned["name"], "scan_complete") << jsonText(scanned);
}

void FolderUploadFixture::stopFolder(Page& page, const Json::Value& record, bool tip) {
    page.send(object({{"name", "stop_file"}, {"id", record["id"]}, {"tip", tip}}));
}

// Fails fatally once kFolderTimeout has passed without the log holding at least `count` requests.
void FolderUploadFixture::waitForBlocks(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kFolderTimeout;
    while (server().blockRequests().size() < count) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server did not get " << count << " blocks";
        std::this_thread::sleep_for(kPollInterval);
    }
}

void FolderUploadFixture::barrier(Page& page) {
    const std::string path = files().file("barrier.bin");
    // The file is written only once; later barriers reuse it.
    if (!fs::exists(path))
        files().writePattern("barrier.bin", 1);
    Json::Value ignored;
    // The added file's record is discarded because only the arrival of the answer matters.
    ASSERT_NO_FATAL_FAILURE(addFile(page, path, ignored));
}

void FolderUploadFixture::expectAllStored(const Json::Value& files) {
    for (const Json::Value& file : files) {
        SCOPED_TRACE(file["pathRel"].asString());
        // The stored copy's MD5 must match the MD5 of the local file at pathLoc.
        EXPECT_EQ(storedMd5(file), md5OfFile(file["pathLoc"].asString()));
    }
}

void FolderUploadFixture::sqlExec(const std::string& path, const std::string& sql) {
    const SqliteDb db = openDatabase(path);
    ASSERT_TRUE(db);
    char* error = nullptr;
    const int result = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases it.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    ASSERT_EQ(result, SQLITE_OK) << sql << ": " << message;
}

std::vector<std::vector<std::string>> FolderUploadFixture::sqlRows(const std::string& path, const std::string& query) {
    std::vector<std::vector<std::string>> rows;
    const SqliteDb db = openDatabase(path);
    // A failed open was already reported by openDatabase, so an empty result is returned.
    if (!db)
        return rows;
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db.get(), query.c_str(), -1, &raw, nullptr);
    const std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(raw);
    EXPECT_EQ(prepared, SQLITE_OK) << query << ": " << sqlite3_errmsg(db.get());
    if (prepared != SQLITE_OK)
        return rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(raw); ++i) {
            const auto* text = sqlite3_column_text(raw, i);
            // A NULL column becomes "", which cannot be told apart from an empty text value.
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(std::move(row));
    }
    // The loop also stops on an error; it is reported, but the rows read so far are still
    // returned.
    EXPECT_EQ(step, SQLITE_DONE) << query << ": " << sqlite3_errmsg(db.get());
    return rows;
}

std::set<std::string> FolderUploadFixture::completeIds(const std::string& path) {
    std::set<std::string> ids;
    for (const auto& row : sqlRows(path, "select f_id from files where complete=1"))
        ids.insert(row.at(0));
    return ids;
}

std::uint64_t FolderUploadFixture::blockBytes(const std::vector<Json::Value>& blocks, std::size_t from,
                                              std::size_t to) {
    std::uint64_t bytes = 0;
    // The upper bound is clamped to the log size, so the default SIZE_MAX means "to the end". With
    // 3 blocks, from=1 and to=10 sums indexes 1 and 2; from >= to gives 0.
    for (std::size_t i = from; i < std::min(to, blocks.size()); ++i)
        bytes += std::stoull(requestHeader(blocks[i], "blockSize"));
    return bytes;
}

std::multiset<std::string> FolderUploadFixture::blockIds(const std::vector<Json::Value>& blocks, std::size_t from,
                                                         std::size_t to) {
    // A multiset keeps repeats, so a file sent in several blocks counts once per block.
    std::multiset<std::string> ids;
    for (std::size_t i = from; i < std::min(to, blocks.size()); ++i)
        ids.insert(requestHeader(blocks[i], "id"));
    return ids;
}

std::uint64_t FolderUploadFixture::totalSize(const Tree& tree) {
    std::uint64_t total = 0;
    // Folder entries add whatever size they were given.
    for (const auto& [rel, size] : tree)
        total += size;
    return total;
}

}  // namespace integration
