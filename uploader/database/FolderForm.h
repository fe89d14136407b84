#pragma once

#include <string>

#include <json/json.h>

#include "uploader/database/FolderFormFiles.h"

namespace quorel {

class FolderData;

// The full JSON form of a folder, written from the record and its database: totals, the files
// not yet complete (read from the database page by page) and every sub-folder. A missing
// database gives no "files" and an empty "folders". Reading the database throws DbError.
class FolderForm {
public:
    explicit FolderForm(const FolderData& fd) : m_fd(fd) {}

    void toJson(Json::Value& out) const;
    // The compact text (with a final line feed, keys in order, as events are written) of the
    // full form with the members of `extra` added. Each file's form is written as it is read, so
    // a folder of 100,000 files costs the text, not a tree of JSON values.
    std::string toJsonText(const Json::Value& extra) const;
    // The same text with the file forms in `files` (written as the files were found) instead of
    // those read from the database; the text of `files` becomes the form's.
    std::string toJsonText(const Json::Value& extra, FolderFormFiles files) const;

private:
    // Every member of the full form but "files".
    void headJson(Json::Value& out) const;
    // Calls `write` with the record of each file not yet complete, in row order.
    template <typename Write>
    void eachFile(Write write) const;
    void filesJson(Json::Value& out) const;
    static void appendMember(std::string& text, const std::string& name, const Json::Value& value);
    Json::Value foldersJson() const;

    const FolderData& m_fd;
};

}  // namespace quorel
