#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "downloader/database/DbFolder.h"
#include "downloader/records/FileData.h"

namespace brannix {

// A folder download item: a file record whose path is the local folder, with its number of
// files and of files completed. Its files live in the folder database (`m_pathDB`, named like a
// file's block database), which "init_folder" builds and a folder download resumes from.
class FolderData : public FileData {
public:
    explicit FolderData(std::shared_ptr<const AppConfig> cfg, std::weak_ptr<Dispatcher> nat = {});

    // The file record's members plus "fileCount", "cmpCount" and "fdTask": true.
    void toJson(Json::Value& out) const override;
    // Reads the folder row and the totals of the files table from the existing database `m_pathDB`.
    bool loadCfg() override;
    // "init_folder": loads the folder itself (load_file) and, when that succeeded, builds one
    // record per element of "files" (each at the folder's path joined with its cleaned "pathRel")
    // and writes them and the folder row into the folder database, created when missing. The
    // folders listed in "folders" (their "pathRel") are created inside the folder. False when
    // the folder could not be loaded (the page was told), when a file's size is of a wrong kind
    // or negative ("down_error" 14), when the folder cannot be made or entered without following a
    // link (2; 16 when another user owns it), or when the database could not be written.
    virtual bool init(const Json::Value& v);
    using FileData::init;

    // True when every file of the folder is complete.
    bool allComplete() const { return m_fileCount == m_cmpCount.load(); }

    // A relative path from outside cleaned for use inside a folder: split at '/' and '\', empty,
    // "." and ".." parts dropped, each part cleaned of the characters a local name cannot hold,
    // joined with '/'. Empty when nothing is left or a part holds a NUL.
    static std::string cleanRelPath(const std::string& rel);

    int m_fileCount = 0;
    std::atomic<int> m_cmpCount{0};

private:
    // The record of one element of "files"; null when its sizes are unreadable.
    std::shared_ptr<FileData> makeChild(const Json::Value& f) const;
    void makeEmptyFolders(const Json::Value& folders) const;
    bool writeDatabase(const FileList& children);
};

}  // namespace brannix
