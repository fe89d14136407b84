#pragma once

#include <memory>
#include <string>

#include <json/json.h>

#include "downloader/records/FolderData.h"

namespace brannix {

// A URL-list folder: a tree of folders and file URLs described by the page ("add_json",
// "down_json"). Each file lands in its folder's path joined with its cleaned name; a file without
// a name (or without a size) is probed before the download. The description is turned once into
// the folder database (ItemStore); naming the same folder id again resumes from that database.
class JsonFdData : public FolderData {
public:
    explicit JsonFdData(std::shared_ptr<const AppConfig> cfg);

    // A folder name of the list from outside: cleaned, kept to its last part, then the name rules.
    static std::string folderName(const AppConfig& cfg, const Json::Value& name);
};

}  // namespace brannix
