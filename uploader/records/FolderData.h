#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include <json/json.h>

#include "uploader/records/FileData.h"

namespace quorel {

// One folder the page named. Its upload state lives in its own database (at `m_pathCfg`), so
// the resume file operations of a file do nothing here.
class FolderData : public FileData {
public:
    FolderData();

    // The short form sent on selection: "id", "nameLoc", "pathLoc", "token", "fields".
    void toJsonMin(Json::Value& out) const;
    // The full form: totals, the files not yet complete (read from the database page by page)
    // and every sub-folder. A missing database gives no "files" and an empty "folders".
    void toJson(Json::Value& out) const override;
    // The compact text (with a final line feed, keys in order, as events are written) of the
    // full form with the members of `extra` added. Each file's form is written as it is read, so
    // a folder of 100,000 files costs the text, not a tree of JSON values.
    std::string toJsonText(const Json::Value& extra) const;
    bool allComplete() const { return m_fileCount == m_cmpCount.load(); }

    void saveCfg() override {}
    void loadCfg() override {}

    std::list<std::shared_ptr<FileData>> m_files;
    std::list<std::shared_ptr<FileData>> m_folders;
    int m_fileCount = 0;
    int m_folderCount = 0;
    std::atomic<int> m_cmpCount{0};

private:
    // Every member of the full form but "files".
    void headJson(Json::Value& out) const;
    // Calls `write` with the form of each file not yet complete, in row order.
    template <typename Write>
    void eachFile(Write write) const;
    void filesJson(Json::Value& out) const;
    Json::Value foldersJson() const;
};

}  // namespace quorel
