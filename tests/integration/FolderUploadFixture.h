#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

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
    // Expects every file of `files` (the "files" of a folder's JSON) stored on the server
    // MD5-equal to its source.
    void expectAllStored(const Json::Value& files);
};

}  // namespace integration
