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

// About the text of one file's form, to size the text of a folder's at once.
const std::size_t kTextPerFile = 512;

// Opens the database for reading the JSON form; false when there is none.
bool openForJson(DbCon& con, const std::string& path)
{
    std::error_code ec;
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
    if (!files.empty()) out["files"] = std::move(files);
}

std::string FolderForm::toJsonText(const Json::Value& extra) const
{
    Json::Value head;
    headJson(head);
    for (const std::string& name : extra.getMemberNames()) head[name] = extra[name];

    // Members in name order, as the writer puts them; "files" only when there are any.
    std::vector<std::string> names = head.getMemberNames();
    names.insert(std::upper_bound(names.begin(), names.end(), std::string("files")), "files");
    std::string text;
    text.reserve(static_cast<std::size_t>(std::max(m_fd.m_fileCount, 0)) * kTextPerFile + kTextPerFile);
    text += '{';
    for (const std::string& name : names) {
        const std::size_t memberStart = text.size();
        if (text.size() > 1) text += ',';
        CompactJson::appendQuoted(text, name);
        text += ':';
        if (name != "files") {
            CompactJson::appendValue(text, head[name]);
            continue;
        }
        text += '[';
        const std::size_t filesStart = text.size();
        eachFile([&text, filesStart](const FileData& f) {
            if (text.size() > filesStart) text += ',';
            f.appendJsonText(text, f.m_lenLoc);
        });
        if (text.size() == filesStart)
            text.resize(memberStart);
        else
            text += ']';
    }
    text += "}\n";
    return text;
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
