#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "tests/integration/UploadFixture.h"

namespace integration {

constexpr auto kFolderTimeout = std::chrono::seconds(60);

// The page's part of a folder upload: select, scan, hash, post, each until its final event.
// Helpers that assert are used with ASSERT_NO_FATAL_FAILURE.
class FolderUploadFixture : public UploadFixture {
public:
    // Files of a tree by relative path ("a/b.txt") with their sizes; folders end with "/".
    using Tree = std::map<std::string, std::uint64_t>;

protected:
    // Writes `tree` under a new folder `name` of the scratch files; returns the folder's path.
    std::string writeTree(const std::string& name, const Tree& tree);
    // "add_folder": the record of the "open_folders" answer.
    void addFolder(Page& page, const std::string& path, Json::Value& record,
                   const Json::Value& fields = Json::Value());
    // Writes `tree`, adds and scans it; `scanned` is its "scan_complete".
    void scanTree(Page& page, const std::string& name, const Tree& tree, std::string& root, Json::Value& record,
                  Json::Value& scanned);
    // "scan_folder", "check_folder", "post_folder" (with the record the page holds): the
    // stage's final event.
    static void scanFolder(Page& page, const Json::Value& record, Json::Value& event);
    static void checkFolder(Page& page, const Json::Value& record, Json::Value& event);
    static void postFolder(Page& page, const Json::Value& record, Json::Value& event,
                           std::chrono::milliseconds timeout = kFolderTimeout);
    static void sendFolderCommand(Page& page, const char* name, const Json::Value& record);
    // The final event of stage `stage` of the folder ("scan", "check" or "post").
    static void folderEvent(Page& page, const Json::Value& record, const char* stage, Json::Value& event,
                            std::chrono::milliseconds timeout = kFolderTimeout);
    // "stop_file" for the folder.
    static void stopFolder(Page& page, const Json::Value& record, bool tip);
    // Waits until the server has logged `count` block requests.
    void waitForBlocks(std::size_t count);
    // Sends a command that quorel answers at once and waits for the answer: commands are handled
    // one at a time in arrival order, so every command sent before has been handled.
    void barrier(Page& page);
    // Expects every file of `files` (the "files" of a folder's JSON) stored on the server
    // MD5-equal to its source.
    void expectAllStored(const Json::Value& files);

    // The folder database next to the folder `root`, or "" when there is none.
    static std::string databaseOf(const std::string& root) { return resumeFileOf(root); }
    // Runs `sql` on the SQLite database `path` (waiting while quorel writes it); fails the test
    // when SQLite refuses.
    static void sqlExec(const std::string& path, const std::string& sql);
    // The rows `query` gives on the database `path`, every column as text.
    static std::vector<std::vector<std::string>> sqlRows(const std::string& path, const std::string& query);
    // The ids of the files that the folder database `path` records as complete.
    static std::set<std::string> completeIds(const std::string& path);

    // The plain bytes of the logged block requests [from, to).
    static std::uint64_t blockBytes(const std::vector<Json::Value>& blocks, std::size_t from = 0,
                                    std::size_t to = SIZE_MAX);
    // The "id" header of each logged block request [from, to).
    static std::multiset<std::string> blockIds(const std::vector<Json::Value>& blocks, std::size_t from = 0,
                                               std::size_t to = SIZE_MAX);
    // The sum of the sizes of `tree`.
    static std::uint64_t totalSize(const Tree& tree);
};

}  // namespace integration
