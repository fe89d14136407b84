#include "downloader/records/JsonFdData.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/db/DbCon.h"
#include "core/io/Directory.h"
#include "core/util/LogText.h"
#include "core/util/StringTool.h"
#include "downloader/database/DbFolder.h"
#include "downloader/jobs/ItemDigest.h"
#include "downloader/jobs/UrlQuery.h"
#include "engine/command/JsonTool.h"

namespace brannix {

using Vantor::Db::DbCon;
using Vantor::IO::Directory;

namespace {

// Creates `folder` with all its parents; true when it exists afterwards.
bool makeFolders(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error);
}

std::string textOf(const Json::Value& v, const char* key)
{
    const Json::Value& member = v.isObject() ? v[key] : Json::Value::nullSingleton();
    return member.isString() ? member.asString() : std::string();
}

}  // namespace

JsonFdData::JsonFdData(std::shared_ptr<const AppConfig> cfg, std::weak_ptr<Dispatcher> nat)
    : FolderData(std::move(cfg), std::move(nat))
{
    m_type = dtUrlFd;
}

bool JsonFdData::load_json(const Json::Value& v)
{
    const std::string pathLoc = textOf(v, "pathLoc");
    const std::string folderLoc = textOf(v, "folderLoc");
    const std::string id = textOf(v, "id");
    const std::string name = folderName(v["nameLoc"]);
    if (!id.empty()) m_id = id;

    std::error_code error;
    const std::string base =
        !folderLoc.empty() && std::filesystem::exists(folderLoc, error) ? folderLoc : m_cfg->getFolder();
    if (!makeFolders(base)) {
        sendError(m_id, errFdEmpty, &base);
        return false;
    }
    if (!digestsValid(v)) {
        sendError(m_id, errReadCfg);
        return false;
    }
    // Without a path and a name the files would land loose in the download folder.
    if (pathLoc.empty() && name.empty()) {
        sendError(m_id, errNameEmpty);
        return false;
    }
    m_nameLoc = name;
    m_downloadFolder = base;
    m_pathLoc = pathLoc.empty() ? Directory::pathCombin(base, m_nameLoc) : pathLoc;
    setFields(v["fields"]);
    genCfgPath();

    if (std::filesystem::exists(m_pathDB, error)) {
        if (!loadCfg()) std::cerr << "folder " << LogText::clip(m_id) << ": its database could not be read" << std::endl;
    } else if (!init(v)) {
        std::cerr << "folder " << LogText::clip(m_id) << ": its database could not be written" << std::endl;
    }
    return true;
}

bool JsonFdData::init(const Json::Value& v)
{
    FileList files;
    m_fileCount = 0;
    m_lenSvr = 0;
    addFiles(m_pathLoc, v["files"], files);
    // A folder that cannot be made fails its files when their turn comes.
    chosenFolder().openFolder(m_pathLoc, true);
    initChild(m_pathLoc, v["folders"], files);

    DbCon con;
    if (!openDatabase(con, true)) return false;
    DbFolder db(&con);
    const bool written = db.mk_tables() && db.add_files(files) && db.add_fd(*this) && db.update_url_fileCount(*this);
    con.close();
    if (!written) {
        // A half-written database would be resumed as if it were whole.
        std::error_code ignored;
        std::filesystem::remove(m_pathDB, ignored);
    }
    return written;
}

void JsonFdData::initChild(const std::string& parentPath, const Json::Value& folders, FileList& files)
{
    if (!folders.isArray()) return;
    for (const Json::Value& f : folders) {
        if (!f.isObject()) continue;
        const std::string explicitPath = textOf(f, "pathLoc");
        // A sub-folder whose name leaves nothing holds its files in its parent.
        const std::string path = explicitPath.empty() ? Directory::pathCombin(parentPath, folderName(f["nameLoc"]))
                                                      : explicitPath;
        chosenFolder().openFolder(path, true);
        addFiles(path, f["files"], files);
        initChild(path, f["folders"], files);
    }
}

bool JsonFdData::digestsValid(const Json::Value& folder)
{
    const Json::Value& files = folder["files"];
    const Json::Value& folders = folder["folders"];
    const auto entryValid = [](const Json::Value& f) { return ItemDigest::read(f).has_value(); };
    const auto folderValid = [](const Json::Value& f) { return !f.isObject() || digestsValid(f); };
    return (!files.isArray() || std::all_of(files.begin(), files.end(), entryValid)) &&
           (!folders.isArray() || std::all_of(folders.begin(), folders.end(), folderValid));
}

void JsonFdData::addFiles(const std::string& folderPath, const Json::Value& files, FileList& list)
{
    if (!files.isArray()) return;
    for (const Json::Value& f : files) {
        std::shared_ptr<FileData> file = makeFile(folderPath, f);
        m_lenSvr += file->m_lenSvr;
        ++m_fileCount;
        list.push_back(std::move(file));
    }
}

std::shared_ptr<FileData> JsonFdData::makeFile(const std::string& folderPath, const Json::Value& f) const
{
    auto file = std::make_shared<FileData>(m_cfg, m_nat);
    const Json::Value none;
    const Json::Value& e = f.isObject() ? f : none;
    file->m_lenSvr = JsonTool::toInt64(e["lenSvr"]);
    file->m_url = textOf(e, "fileUrl");
    file->m_md5 = ItemDigest::read(e).value_or(std::string());
    const Json::Value& query = e["query"];
    file->m_queried = !(query.isBool() ? query.asBool() : true);
    // A negative size is no size: the file is probed.
    if (file->m_lenSvr < 0) {
        file->m_lenSvr = 0;
        file->m_queried = false;
    }
    file->m_nameLoc = UrlQuery::localName(*m_cfg, textOf(e, "nameLoc"));
    file->m_pathLoc = Directory::pathCombin(folderPath, file->m_nameLoc);
    file->m_downloadFolder = m_downloadFolder;
    file->genCfgPath();
    return file;
}

std::string JsonFdData::folderName(const Json::Value& name) const
{
    const std::string text = name.isString() ? name.asString() : std::string();
    const std::string part = reduceName(StringTool::formatPath(text));
    return part.empty() ? part : reduceName(m_cfg->genFolderName(part));
}

}  // namespace brannix
