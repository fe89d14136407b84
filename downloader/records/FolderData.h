#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "downloader/records/FileData.h"

namespace brannix {

// A folder download item: a file record whose path is the local folder, with its number of
// files and of files completed. Its files live in the folder database (`m_pathDB`, named like a
// file's block database), which "init_folder" builds and a folder download resumes from.
class FolderData : public FileData {
public:
    explicit FolderData(std::shared_ptr<const AppConfig> cfg);

    // The file record's members plus "fileCount", "cmpCount" and "fdTask": true.
    void toJson(Json::Value& out) const override;
    // True when every file of the folder is complete.
    bool allComplete() const { return m_fileCount == m_cmpCount.load(); }

    // A relative path from outside cleaned for use inside a folder: split at '/' and '\', empty,
    // "." and ".." parts dropped, each part cleaned of the characters a local name cannot hold,
    // joined with '/'. Empty when nothing is left or a part holds a NUL.
    static std::string cleanRelPath(const std::string& rel);

    int m_fileCount = 0;
    std::atomic<int> m_cmpCount{0};
};

}  // namespace brannix
