/*
 * Builds a folder record from the page's JSON and turns it back into JSON for the page. load trims
 * the path, derives the folder's name and database path, then restores totals and progress from
 * the database; any exception is logged and becomes false. toJsonMin gives the short form. toJson
 * adds sizes and counts, the incomplete file rows from filesJson and the directory rows from
 * foldersJson. Each of those two opens the database on its own and gives nothing when it cannot be
 * opened.
 */
#include "uploader/FolderData.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/db/DbCon.h"
#include "core/db/DbError.h"
#include "core/util/LogText.h"
#include "core/util/UnitConvert.h"
#include "uploader/database/DbFolder.h"
#include "uploader/database/FdDir.h"
#include "uploader/database/FdFileReader.h"

namespace quorel {

using Vantor::Db::DbCon;

namespace {

// Opens the database for reading the JSON form; false when there is none.
bool openForJson(DbCon& con, const std::string& path)
{
    std::error_code ec;
    // The error_code overload makes a failed status check count as "no file" instead of throwing.
    // An empty path stops before any filesystem call.
    return !path.empty() && std::filesystem::is_regular_file(path, ec) && con.open(path);
}

}  // namespace

FolderData::FolderData()
{
    m_isFile = false;
}

bool FolderData::load(const Json::Value& v)
{
    m_id = v["id"].asString();
    // Trailing slashes are stripped next (a lone "/" is kept) so that filename() gives the last
    // folder name: "/a/b//" becomes "/a/b", named "b".
    m_pathLoc = v["pathLoc"].asString();
    while (m_pathLoc.size() > 1 && m_pathLoc.back() == '/') m_pathLoc.pop_back();
    m_nameLoc = std::filesystem::path(m_pathLoc).filename().string();
    m_pathCfg = genCfgPath();
    setFields(v["fields"]);
    try {
        // A false from the database read passes straight through; a thrown error is logged with
        // clipped text and also ends as false.
        return DbFolder::read(*this);
    } catch (const std::exception& e) {
        std::cerr << "folder database " << LogText::clip(m_pathCfg) << " not read: " << LogText::clip(e.what())
                  << std::endl;
        return false;
    }
}

void FolderData::toJsonMin(Json::Value& out) const
{
    out["id"] = m_id;
    out["nameLoc"] = m_nameLoc;
    out["pathLoc"] = m_pathLoc;
    out["token"] = initToken();
    out["fields"] = fieldsJson();
}

void FolderData::toJson(Json::Value& out) const
{
    out["sizeLoc"] = UnitConvert::toUnit(m_lenLoc);
    out["filesCount"] = m_fileCount;
    out["id"] = m_id;
    out["lenLoc"] = Json::Int64(m_lenLoc);
    out["nameLoc"] = m_nameLoc;
    out["pathLoc"] = m_pathLoc;
    out["perSvr"] = "0%";
    filesJson(out);
    out["folders"] = foldersJson();
    // The count comes from the array just stored, so the two always agree; a database that cannot
    // be opened gives 0.
    out["foldersCount"] = out["folders"].size();
}

void FolderData::filesJson(Json::Value& out) const
{
    DbCon con;
    if (!openForJson(con, m_pathCfg)) return;
    FdFileReader reader(&con, FdFileReader::Rows::Incomplete, 1000);
    Json::Value files(Json::arrayValue);
    while (std::shared_ptr<FileData> f = reader.next()) {
        // Each row takes the folder's configuration copy and block size before it is rendered.
        f->m_cfg = m_cfg;
        f->m_blockSize = m_blockSize;
        Json::Value file;
        f->toJson(file);
        files.append(std::move(file));
    }
    // With no incomplete row, or no database, the "files" key is left out rather than sent as an
    // empty array.
    if (!files.empty()) out["files"] = std::move(files);
}

Json::Value FolderData::foldersJson() const
{
    Json::Value folders(Json::arrayValue);
    DbCon con;
    // An empty array, not null, so toJson's "foldersCount" still works out to 0.
    if (!openForJson(con, m_pathCfg)) return folders;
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
