#include "tests/integration/FolderUploadFixture.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/integration/PageCrypto.h"

namespace integration {

namespace fs = std::filesystem;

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
    const auto answer = page.waitFor({"open_folders"}, "", kFrameTimeout);
    ASSERT_TRUE(answer) << "no open_folders answer to add_folder " << path;
    ASSERT_EQ((*answer)["folders"].size(), 1u);
    record = (*answer)["folders"][0];
}

void FolderUploadFixture::sendFolderCommand(Page& page, const char* name, const Json::Value& record) {
    Json::Value command;
    command["name"] = name;
    command["id"] = record["id"];
    command["pathLoc"] = record["pathLoc"];
    if (record.isMember("fields"))
        command["fields"] = record["fields"];
    page.send(command);
}

void FolderUploadFixture::folderEvent(Page& page, const Json::Value& record, const char* stage, Json::Value& event,
                                      std::chrono::milliseconds timeout) {
    const std::string id = record["id"].asString();
    const std::string done = std::string(stage) == "scan" ? "scan_complete"
                             : std::string(stage) == "check" ? "md5_complete"
                                                             : "post_complete";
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

void FolderUploadFixture::expectAllStored(const Json::Value& files) {
    for (const Json::Value& file : files) {
        SCOPED_TRACE(file["pathRel"].asString());
        EXPECT_EQ(storedMd5(file), md5OfFile(file["pathLoc"].asString()));
    }
}

}  // namespace integration
