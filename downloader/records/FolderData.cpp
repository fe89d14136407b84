#include "downloader/records/FolderData.h"

#include <cerrno>
#include <iostream>
#include <optional>

#include "core/db/DbCon.h"
#include "core/io/Directory.h"
#include "core/util/LogText.h"
#include "core/util/StringTool.h"
#include "downloader/database/DbFolder.h"
#include "downloader/jobs/ItemDigest.h"
#include "downloader/records/ItemSizes.h"

namespace brannix {

using Vantor::Db::DbCon;
using Vantor::IO::Directory;

FolderData::FolderData(std::shared_ptr<const AppConfig> cfg, std::weak_ptr<Dispatcher> nat)
    : FileData(std::move(cfg), std::move(nat))
{
    m_type = dtFolder;
}

void FolderData::toJson(Json::Value& out) const
{
    FileData::toJson(out);
    out["fileCount"] = m_fileCount;
    out["cmpCount"] = m_cmpCount.load();
    out["fdTask"] = true;
}

bool FolderData::loadCfg()
{
    DbCon con;
    if (!openDatabase(con, false)) return false;
    return DbFolder(&con).read(*this);
}

bool FolderData::init(const Json::Value& v)
{
    if (!load_file(v)) return false;
    const Json::Value& files = v["files"];
    FileList children;
    std::int64_t lenSvr = 0;
    for (const Json::Value& f : files) {
        std::shared_ptr<FileData> child = makeChild(f);
        if (!child) {
            sendError(m_id, errReadCfg);
            return false;
        }
        lenSvr += child->m_lenSvr;
        children.push_back(std::move(child));
    }
    m_fileCount = static_cast<int>(children.size());
    m_lenSvr = lenSvr;
    // A link or another user's folder in its place: nothing can go into it.
    if (!chosenFolder().openFolder(m_pathLoc, true)) {
        sendError(m_id, localFault(errno));
        return false;
    }
    makeEmptyFolders(v["folders"]);
    if (writeDatabase(children)) return true;
    sendError(m_id, errReadCfg);
    return false;
}

std::shared_ptr<FileData> FolderData::makeChild(const Json::Value& f) const
{
    if (!f.isObject()) return nullptr;
    const bool encrypt = f.get("encrypt", false).asBool();
    const ItemSizes sizes = ItemSizes::read(f, encrypt, config());
    // A file over the size limit is kept: it fails on its own when its turn comes.
    if (sizes.refusal && *sizes.refusal != errSizeMax) return nullptr;
    const std::optional<std::string> md5 = ItemDigest::read(f);
    if (!md5) return nullptr;

    auto child = std::make_shared<FileData>(m_cfg, m_nat);
    child->m_lenSvr = sizes.lenSvr;
    child->m_lenSvrSec = sizes.lenSvrSec;
    child->m_blockSize = sizes.blockSize;
    child->m_encrypt = encrypt;
    child->m_md5 = *md5;
    child->m_pathSvr = f.get("pathSvr", "").asString();
    child->m_pathRel = f.get("pathRel", "").asString();
    child->m_nameLoc = reduceName(StringTool::formatPath(f.get("nameLoc", "").asString()));
    child->f_id = f.get("f_id", "").asString();
    child->setFields(f["fields"]);
    child->m_url = m_url;
    child->m_queried = true;
    const std::string rel = cleanRelPath(child->m_pathRel);
    if (rel.empty()) {
        // No place inside the folder: the file fails with errNameEmpty when its turn comes.
        std::cerr << "folder " << LogText::clip(m_id) << ": a file's path leaves no name inside the folder" << std::endl;
        child->m_nameLoc.clear();
        return child;
    }
    child->m_pathLoc = Directory::pathCombin(m_pathLoc, rel);
    child->m_downloadFolder = m_downloadFolder;
    // A folder that cannot be made fails the file when its turn comes.
    child->makeTargetFolder();
    child->genCfgPath();
    return child;
}

void FolderData::makeEmptyFolders(const Json::Value& folders) const
{
    if (!folders.isArray()) return;
    for (const Json::Value& folder : folders) {
        const Json::Value& relValue = folder.isObject() ? folder["pathRel"] : folder;
        const std::string rel = relValue.isString() ? cleanRelPath(relValue.asString()) : std::string();
        if (rel.empty()) {
            std::cerr << "folder " << LogText::clip(m_id) << ": a sub-folder's path leaves no name inside the folder"
                      << std::endl;
            continue;
        }
        chosenFolder().openFolder(Directory::pathCombin(m_pathLoc, rel), true);
    }
}

bool FolderData::writeDatabase(const FileList& children)
{
    DbCon con;
    if (!openDatabase(con, true)) return false;
    DbFolder db(&con);
    // A database that exists already keeps its tables and rows: the files are added again as
    // repeats of the earlier rows (the same server files), which keep their names, so no file
    // is fetched twice.
    db.mk_tables();
    return db.addDigestColumn() && db.add_files(children) && db.update_distinct(*m_cfg) && db.add_fd(*this);
}

std::string FolderData::cleanRelPath(const std::string& rel)
{
    if (rel.find('\0') != std::string::npos) return std::string();
    std::string joined;
    std::string part;
    const auto endPart = [&joined, &part] {
        const std::string cleaned = StringTool::formatPath(part);
        part.clear();
        if (cleaned.empty() || cleaned == "." || cleaned == "..") return;
        if (!joined.empty()) joined += '/';
        joined += cleaned;
    };
    for (const char c : rel) {
        if (c == '/' || c == '\\') {
            endPart();
        } else {
            part += c;
        }
    }
    endPart();
    return joined;
}

}  // namespace brannix
