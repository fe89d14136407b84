#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include "uploader/channel/AppConfig.h"
#include "uploader/database/DbFolder.h"

namespace quorel {

class FileData;
class FolderData;

// The door of the uploader's commands: each reader checks every member its command uses and
// builds the record the task manager is handed, with a copy of the connection's configuration
// as it is now. A command the page must hear about is refused with an
// engine::command::Refusal (the item's id and the error code of its final event); a command
// that ignores bad input gives nothing.
class CommandReader {
public:
    explicit CommandReader(const AppConfig& cfg) : m_cfg(cfg) {}

    // The command's "id" as text, as the file commands name their item (a number gives its
    // digits, null gives ""; an object or an array throws Json::LogicError).
    static std::string itemId(const Json::Value& v);
    // The "id" of a folder command; nothing unless it is text and not empty.
    static std::optional<std::string> folderId(const Json::Value& v);
    // A stop's "tip": true when absent; false lets the stopped stage end without an event (a
    // value of another kind than bool, number or null throws Json::LogicError).
    static bool tip(const Json::Value& v);

    // "check_file": a "pathLoc" that is missing or no regular file is refused with 2.
    std::shared_ptr<FileData> checkFile(const Json::Value& v) const;
    // "post_file": a "lenSvr" of a wrong kind or negative (a whole number, or its decimal text)
    // is refused with 3, then a "pathLoc" that is missing or no regular file with 2. The record
    // takes "id", "pathLoc", "pathSvr", "fields" and what the file's resume file still holds (a
    // resume file with a member of a wrong kind throws).
    std::shared_ptr<FileData> postFile(const Json::Value& v) const;
    // "post_folder" of the folder `id`: a "pathLoc" that is not text is refused with 2 and a
    // folder whose database is missing or unreadable with 16. The record takes the path without
    // its trailing "/", "fields", and the totals and progress its database holds.
    std::shared_ptr<FolderData> postFolder(const std::string& id, const Json::Value& v) const;
    // "add_file": null for a "pathLoc" that is empty or names nothing.
    std::shared_ptr<FileData> addFile(const Json::Value& v) const;
    // "add_folder": null for an empty "pathLoc"; one that names nothing is refused, the refusal
    // carrying the path.
    std::shared_ptr<FolderData> addFolder(const Json::Value& v) const;
    // "update_folder": the "pathSvr" the page gave; nothing unless it is text and not empty.
    static std::optional<std::string> givenPathSvr(const Json::Value& v);
    // The server path a given "pathSvr" stands for: decoded when the connection encrypts.
    std::string serverPath(const std::string& given) const;
    // "update_childs": each entry of "files" that is an object whose "id" has a text form, with
    // its "fields" as compact text; nothing when "files" is no array.
    static std::optional<std::vector<ChildFields>> childFields(const Json::Value& v);

private:
    std::shared_ptr<const AppConfig> snapshot() const;

    const AppConfig& m_cfg;
};

}  // namespace quorel
