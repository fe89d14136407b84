#pragma once

#include <string>

#include <json/json.h>

#include "downloader/records/FolderData.h"

namespace brannix {

// A URL-list folder: a tree of folders and file URLs described by the page ("add_json",
// "down_json"). Each file lands in its folder's path joined with its cleaned name; a file without
// a name (or without a size) is probed before the download. The description is turned once into
// the folder database; naming the same folder id again resumes from that database.
class JsonFdData : public FolderData {
public:
    explicit JsonFdData(std::shared_ptr<const AppConfig> cfg, std::weak_ptr<Dispatcher> nat = {});

    // Reads the description, creates the containing folder and resumes from, or builds, the
    // folder database. False (after "down_error" to the page) when the containing folder cannot
    // be created (7) or the folder's own name leaves nothing (16).
    bool load_json(const Json::Value& v) override;
    // Builds the record of every file of the tree, creates its folders and writes the folder
    // database; false when the database could not be written.
    bool init(const Json::Value& v) override;
    using FolderData::init;

    // Appends the files of the folder objects `folders` (and of their sub-folders, to any depth)
    // below `parentPath` to `files`, creating each folder.
    void initChild(const std::string& parentPath, const Json::Value& folders, FileList& files);
    // True when every "md5" of the list's entries, in its sub-folders too, is absent or an MD5.
    static bool digestsValid(const Json::Value& folder);

private:
    // Appends the record of every element of `files` in the folder `folderPath`.
    void addFiles(const std::string& folderPath, const Json::Value& files, FileList& list);
    std::shared_ptr<FileData> makeFile(const std::string& folderPath, const Json::Value& f) const;
    // A folder name from outside: cleaned, kept to its last part, then the name rules.
    std::string folderName(const Json::Value& name) const;
};

}  // namespace brannix
