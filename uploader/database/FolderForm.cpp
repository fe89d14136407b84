/*
 * Builds a folder's JSON form. headJson() gathers the totals and sub-folders, the files come from
 * the database's incomplete rows, and toJsonText() splices the members into text that already
 * holds the file forms. Each database read opens its own connection.
 */
#include "uploader/database/FolderForm.h"

#include <algorithm>
#include <filesystem>
#include <list>
#include <memory>
#include <system_error>
#include <vector>

#include "core/db/DbCon.h"
#include "core/util/UnitConvert.h"
#include "engine/CompactJson.h"
#include "uploader/database/FdDir.h"
#include "uploader/database/FdFileReader.h"
#include "uploader/records/FolderData.h"

namespace quorel {

using Vantor::Db::DbCon;

namespace {

// Opens the database for reading the JSON form; false when there is none.
bool openForJson(DbCon& con, const std::string& path)
{
    std::error_code ec;
    // The error_code form keeps a failing check from throwing; an empty path or anything but a
    // regular file counts as no database.
    return !path.empty() && std::filesystem::is_regular_file(path, ec) && con.open(path);
}

}  // namespace

void FolderForm::headJson(Json::Value& out) const
{
    out["sizeLoc"] = UnitConvert::toUnit(m_fd.m_lenLoc);
    out["filesCount"] = m_fd.m_fileCount;
    out["id"] = m_fd.m_id;
    out["lenLoc"] = Json::Int64(m_fd.m_lenLoc);
    out["nameLoc"] = m_fd.m_nameLoc;
    out["pathLoc"] = m_fd.m_pathLoc;
    out["perSvr"] = "0%";
    out["folders"] = foldersJson();
    // Counted from the array just built, so it is 0 when there is no database.
    out["foldersCount"] = out["folders"].size();
}

void FolderForm::toJson(Json::Value& out) const
{
    headJson(out);
    filesJson(out);
}

template <typename Write>
void FolderForm::eachFile(Write write) const
{
    DbCon con;
    if (!openForJson(con, m_fd.m_pathCfg)) return;
    FdFileReader::eachIncomplete(con, [this, &write](FileData& f) {
        // Each record takes the folder's configuration and block size before its form is written.
        f.m_cfg = m_fd.m_cfg;
        f.m_blockSize = m_fd.m_blockSize;
        write(f);
    });
}

void FolderForm::filesJson(Json::Value& out) const
{
    Json::Value files(Json::arrayValue);
    eachFile([&files](const FileData& f) {
        Json::Value file;
        f.toJson(file, f.m_lenLoc);
        files.append(std::move(file));
    });
    // With no incomplete rows, the member is left out rather than set to an empty array.
    if (!files.empty()) out["files"] = std::move(files);
}

std::string FolderForm::toJsonText(const Json::Value& extra) const
{
    FolderFormFiles files(m_fd);
    eachFile([&files](FileData& f) { files.add(f); });
    return toJsonText(extra, std::move(files));
}

std::string FolderForm::toJsonText(const Json::Value& extra, FolderFormFiles files) const
{
    Json::Value head;
    headJson(head);
    for (const std::string& name : extra.getMemberNames()) head[name] = extra[name];

    // Members in name order, as the writer puts them; "files" only when there are any. The
    // file forms come first in the text they were written into: members that sort before
    // "files" (none in the events sent) are moved in ahead of them.
    const std::vector<std::string> names = head.getMemberNames();
    // getMemberNames returns names in sorted order, so this splits them at "files"; "filesCount"
    // sorts after it because "files" is its prefix.
    const auto afterFiles = std::upper_bound(names.begin(), names.end(), std::string("files"));
    const bool hasFiles = !files.empty();
    std::string text = files.take();
    // With files, the text reads "{"files":[..." and gets its ']'; without files, it is cut back
    // to "{" and "files" never appears.
    if (hasFiles)
        text += ']';
    else
        text.resize(1);  // the opening brace
    std::string before;
    for (auto name = names.begin(); name != afterFiles; ++name) {
        if (!before.empty()) before += ',';
        appendMember(before, *name, head[*name]);
    }
    // Example: extra {"a":1} with files gives "{"a":1,"files":[...]"; members placed ahead need
    // the comma only when files follow.
    if (!before.empty()) text.insert(1, hasFiles ? before + ',' : before);
    for (auto name = afterFiles; name != names.end(); ++name) {
        // No comma goes right after the lone opening brace.
        if (text.size() > 1) text += ',';
        appendMember(text, *name, head[*name]);
    }
    text += "}\n";
    return text;
}

void FolderForm::appendMember(std::string& text, const std::string& name, const Json::Value& value)
{
    CompactJson::appendQuoted(text, name);
    text += ':';
    CompactJson::appendValue(text, value);
}

Json::Value FolderForm::foldersJson() const
{
    Json::Value folders(Json::arrayValue);
    DbCon con;
    if (!openForJson(con, m_fd.m_pathCfg)) return folders;
    std::list<std::shared_ptr<FileData>> rows;
    FdDir(&con).read(rows);
    for (const std::shared_ptr<FileData>& row : rows) {
        Json::Value folder;
        folder["nameLoc"] = row->m_nameLoc;
        folder["pathLoc"] = row->m_pathLoc;
        folder["pathRel"] = row->m_pathRel;
        folder["id"] = row->m_id;
        folder["pid"] = row->m_pid;
        folder["pidRoot"] = row->m_pidRoot;
        folders.append(std::move(folder));
    }
    return folders;
}

}  // namespace quorel
