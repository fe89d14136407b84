#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "downloader/FileData.h"

namespace brannix {

// A folder download item: a file record whose path is the local folder, with its number of
// files and of files completed.
class FolderData : public FileData {
public:
    explicit FolderData(std::shared_ptr<const AppConfig> cfg, std::weak_ptr<Dispatcher> nat = {});

    // The file record's members plus "fileCount", "cmpCount" and "fdTask": true.
    void toJson(Json::Value& out) const override;
    // True when every file of the folder is complete.
    bool allComplete() const { return m_fileCount == m_cmpCount.load(); }

    int m_fileCount = 0;
    std::atomic<int> m_cmpCount{0};
};

}  // namespace brannix
