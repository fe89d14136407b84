#pragma once

#include <memory>

#include <json/json.h>

#include "downloader/channel/AppConfig.h"
#include "downloader/database/DbFolder.h"
#include "downloader/records/DownType.h"

namespace brannix {

class FileData;
class FolderData;
class JsonFdData;

// The door of the item commands: reads a command's members into a new record under the
// connection's configuration, checking each, or throws an engine::command::Refusal with the
// item's id and the code of its "down_error". Reading only looks at the disk, but for the folder
// a URL or a URL list is to go into, which it makes; the databases are ItemStore's.
class ItemReader {
public:
    explicit ItemReader(std::shared_ptr<const AppConfig> cfg);

    // "init_file", "add_file", "down_file". Refused when a size is of a wrong kind or negative
    // or "md5" is no MD5 (14), when a size is over the file-size limit (4), when the download
    // folder is missing and no "pathLoc" was given (7, with the folder as "path"), when
    // "nameLoc" leaves no name inside the folder (16), or when the target exists but is no
    // regular file (2).
    std::shared_ptr<FileData> file(const Json::Value& v) const;
    // "add_folder", "down_folder", "init_folder": the same checks; the target is a folder or nothing.
    std::shared_ptr<FolderData> folder(const Json::Value& v) const;
    // The records of "init_folder"'s "files" inside `folder`, each at the folder's path joined with
    // its cleaned "pathRel" (none when that leaves nothing: the file fails when its turn comes).
    // Refused with 14 when an element is no object or its sizes or "md5" are unreadable; a file
    // over the size limit is kept (it fails on its own when its turn comes).
    FileList folderFiles(const FolderData& folder, const Json::Value& files) const;
    // "add_url", "down_url", and the folder of "open_child": makes the folder "folderLoc" names
    // (the download folder when it cannot be made). Refused with 7 when no folder exists and the
    // item has no database yet.
    std::shared_ptr<FileData> url(const Json::Value& v) const;
    // "add_json", "down_json": makes the folder the list goes into. Refused when it cannot be
    // made (7), when an "md5" anywhere in the list is no MD5 (14), or when neither "pathLoc" nor
    // the folder's name gives it a place (16).
    std::shared_ptr<JsonFdData> urlList(const Json::Value& v) const;

    // True when every "md5" of the list's entries, in its sub-folders too, is absent or an MD5.
    static bool digestsValid(const Json::Value& folder);

private:
    // Fills `record` (of its type) from an item command; throws the refusal.
    void readItem(FileData& record, const Json::Value& v) const;
    std::shared_ptr<FileData> folderFile(const FolderData& folder, const Json::Value& f) const;

    std::shared_ptr<const AppConfig> m_cfg;
};

}  // namespace brannix
