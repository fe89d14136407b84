#pragma once

#include <atomic>
#include <string>

#include <json/json.h>

#include "uploader/records/FileData.h"

namespace quorel {

// One folder the page named, as plain data; its full form is written from its database
// (FolderForm). Its upload state lives in that database (at `m_pathCfg`), so the resume file
// operations of a file do nothing here.
class FolderData : public FileData {
public:
    FolderData();

    // A folder's path as the page or the clipboard may give it ("/a/b/"), without the trailing
    // "/" that would leave its last component empty; "/" stays "/".
    static std::string withoutTrailingSlash(std::string path);

    // The short form sent on selection: "id", "nameLoc", "pathLoc", "token", "fields".
    void toJsonMin(Json::Value& out) const;
    bool allComplete() const { return m_fileCount == m_cmpCount.load(); }

    void saveCfg() override {}
    void loadCfg() override {}

    int m_fileCount = 0;
    int m_folderCount = 0;
    std::atomic<int> m_cmpCount{0};
};

}  // namespace quorel
