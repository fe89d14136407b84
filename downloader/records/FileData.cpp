#include "downloader/records/FileData.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fcntl.h>

#include <boost/algorithm/string/predicate.hpp>

#include "core/encoding/Encoder.h"
#include "core/io/Directory.h"
#include "core/io/RegularFile.h"
#include "core/util/GuidTool.h"
#include "core/util/StringTool.h"
#include "core/util/UnitConvert.h"
#include "downloader/jobs/ItemDigest.h"
#include "downloader/records/ItemSizes.h"
#include "core/db/DbCon.h"
#include "downloader/database/DbFile.h"
#include "engine/Events.h"
#include "engine/command/JsonTool.h"

namespace brannix {

using Vantor::Db::DbCon;

namespace {

using Vantor::IO::Directory;
using Vantor::IO::RegularFile;

// The text of a field value; values that are not text-like read as empty.
std::string textOf(const Json::Value& v)
{
    return v.isConvertibleTo(Json::stringValue) ? v.asString() : std::string();
}

bool isFolderOrMissing(const std::string& path)
{
    std::error_code ignored;
    return !std::filesystem::exists(path, ignored) || std::filesystem::is_directory(path, ignored);
}

bool pathExists(const std::string& path)
{
    std::error_code ignored;
    return !path.empty() && std::filesystem::exists(path, ignored);
}

// Creates `folder` with its parents; false when that failed.
bool makeFolder(const std::string& folder)
{
    try {
        return Directory::mkdir(folder);
    } catch (const std::exception&) {
        return false;
    }
}

// The item values of a command, all read before the record changes, so a member of the wrong
// kind throws and leaves the record as it was.
struct ItemValues {
    std::string pathLoc;
    std::string pathSvr;
    std::string pathRel;
    std::string nameLoc;
    std::string url;
    std::string folderLoc;
    std::string nameCustom;
    bool complete = false;
    std::string id;
    std::string fid;
    bool encrypt = false;
};

ItemValues readItem(const Json::Value& v, const std::string& id, const std::string& folder)
{
    ItemValues item;
    item.pathLoc = v.get("pathLoc", "").asString();
    item.pathSvr = v.get("pathSvr", "").asString();
    item.pathRel = v.get("pathRel", "").asString();
    // Names from outside are cleaned and kept to one part, so they cannot leave the folder.
    item.nameLoc = FileData::reduceName(StringTool::formatPath(v.get("nameLoc", "").asString()));
    item.url = v.get("fileUrl", "").asString();
    item.folderLoc = v.get("folderLoc", folder).asString();
    item.nameCustom = v.get("nameCustom", "").asString();
    item.complete = v.get("complete", false).asBool();
    item.id = v.get("id", "").asString();
    // An empty id would share its database name with every other empty id.
    if (item.id.empty()) item.id = id;
    item.fid = v.get("f_id", "").asString();
    item.encrypt = v.get("encrypt", false).asBool();
    return item;
}

}  // namespace

FileData::FileData(std::shared_ptr<const AppConfig> cfg, std::weak_ptr<Dispatcher> nat)
    : m_id(GuidTool::create(true))
    , m_nat(std::move(nat))
    , m_cfg(cfg ? std::move(cfg) : std::make_shared<const AppConfig>())
{
}

bool FileData::load_file(const Json::Value& v)
{
    const ItemValues item = readItem(v, m_id, m_cfg->getFolder());
    const ItemSizes sizes = ItemSizes::read(v, item.encrypt, *m_cfg);
    if (sizes.refusal) {
        sendError(item.id, *sizes.refusal);
        return false;
    }
    const std::optional<std::string> md5 = ItemDigest::read(v);
    if (!md5) {
        sendError(item.id, errReadCfg);
        return false;
    }
    if (item.pathLoc.empty() && !pathExists(item.folderLoc)) {
        sendError(item.id, errFdEmpty, &item.folderLoc);
        return false;
    }
    if (item.pathLoc.empty() && item.nameLoc.empty()) {
        sendError(item.id, errNameEmpty);
        return false;
    }
    const std::string pathLoc = item.pathLoc.empty() ? Directory::pathCombin(item.folderLoc, item.nameLoc) : item.pathLoc;
    // A directory, FIFO or device is never opened as the target (opening a FIFO blocks); a
    // folder item's path is a directory or nothing.
    if (m_type == dtFolder ? !isFolderOrMissing(pathLoc) : RegularFile::Kind::Other == RegularFile::kindOf(pathLoc)) {
        sendError(item.id, errReadFileLoc);
        return false;
    }
    m_lenSvr = sizes.lenSvr;
    m_lenLoc = sizes.lenLoc;
    m_url = item.url;
    m_id = item.id;
    f_id = item.fid;
    m_nameLoc = item.nameLoc;
    m_nameCustom = item.nameCustom;
    m_complete = item.complete;
    m_pathLoc = pathLoc;
    m_pathRel = item.pathRel;
    m_pathSvr = item.pathSvr;
    m_downloadFolder = item.folderLoc;
    m_encrypt = item.encrypt;
    m_blockSize = sizes.blockSize;
    m_lenSvrSec = sizes.lenSvrSec;
    m_md5 = *md5;
    setFields(v["fields"]);
    genCfgPath();

    if (pathExists(m_pathDB)) {
        loadCfg();
    } else if (!f_id.empty() && m_type == dtFile) {
        init(v, m_nat);
    }
    return true;
}

bool FileData::load_url(const Json::Value& v)
{
    const ItemValues item = readItem(v, m_id, std::string());
    m_id = item.id;
    m_nameLoc = item.nameLoc;
    m_pathLoc = item.pathLoc;
    m_complete = item.complete;

    std::string folder = item.folderLoc;
    if (!folder.empty()) makeFolder(folder);
    if (!pathExists(folder)) folder = m_cfg->getFolder();
    m_downloadFolder = folder;
    if (m_pathLoc.empty()) m_pathLoc = Directory::pathCombin(folder, m_nameLoc);
    if (makeTargetFolder().has_value()) m_pathLoc = Directory::pathCombin(folder, m_nameLoc);

    genCfgPath();
    m_lenSvr = 0;
    m_lenLoc = 0;
    m_url = item.url;
    setFields(v["fields"]);

    if (pathExists(m_pathDB)) {
        loadCfg();
        return true;
    }
    if (!pathExists(folder)) {
        sendError(m_id, errFdEmpty, &folder);
        return false;
    }
    return true;
}

bool FileData::load_json(const Json::Value&)
{
    return true;
}

void FileData::toJson(Json::Value& out) const
{
    const std::int64_t lenLoc = getLenLoc();
    out["id"] = m_id;
    out["f_id"] = f_id;
    out["nameLoc"] = m_nameLoc;
    out["ext"] = std::filesystem::path(m_pathLoc).extension().string();
    out["lenLoc"] = Json::Int64(lenLoc);
    out["lenSvr"] = Json::Int64(m_lenSvr);
    out["sizeSvr"] = UnitConvert::toUnit(m_lenSvr);
    out["sizeLoc"] = UnitConvert::toUnit(lenLoc);
    out["perLoc"] = UnitConvert::toRational(static_cast<double>(lenLoc), static_cast<double>(m_lenSvr));
    out["pathLoc"] = m_pathLoc;
    out["fileUrl"] = m_url;
    out["fields"] = fieldsJson();
}

void FileData::saveCfg()
{
}

bool FileData::loadCfg()
{
    DbCon con;
    if (!openDatabase(con, false)) return false;
    const DbFile::ReadResult result = DbFile(&con).read(*this);
    m_dbOtherItem = result == DbFile::ReadResult::OtherItem;
    return result == DbFile::ReadResult::Loaded;
}

bool FileData::init(const Json::Value&, std::weak_ptr<Dispatcher> nat)
{
    m_nat = std::move(nat);
    return createDatabase(Vantor::Db::DbTransaction::Sync::Full);
}

bool FileData::createDatabase(Vantor::Db::DbTransaction::Sync sync)
{
    const std::int64_t length = fetchLength();
    const int blockSize = m_cfg->getFilePart();
    // Within the file-size limit and in blocks of at least a page, the count fits an int.
    if (length < 0 || m_cfg->fileSizeMax(length)) return false;
    m_blockCount = static_cast<int>((length + blockSize - 1) / blockSize);

    DbCon con;
    if (!openDatabase(con, true)) return false;
    DbFile db(&con);
    const bool made = db.create(*this, length, blockSize, sync);
    con.close();
    if (!made) {
        std::error_code ignored;
        std::filesystem::remove(m_pathDB, ignored);
    }
    return made;
}

void FileData::setFields(const Json::Value& v)
{
    if (!v.isObject()) return;
    for (const std::string& name : v.getMemberNames()) m_fields.emplace(name, textOf(v[name]));
}

void FileData::setFields(const std::string& text)
{
    Json::Value v;
    if (JsonTool::loadText(text, v)) setFields(v);
}

void FileData::mergeFields(const std::map<std::string, std::string>& values)
{
    for (const auto& [name, value] : values) m_fields[name] = value;
}

void FileData::mergeFields(const std::string& text)
{
    Json::Value v;
    if (JsonTool::loadText(text, v)) mergeFields(v);
}

void FileData::mergeFields(const Json::Value& v)
{
    if (!v.isObject()) return;
    for (const std::string& name : v.getMemberNames()) m_fields[name] = textOf(v[name]);
}

void FileData::genCfgPath()
{
    m_pathDB = cfgPathOf(*m_cfg, m_pathLoc, m_id);
}

std::string FileData::cfgPathOf(const AppConfig& cfg, const std::string& pathLoc, const std::string& id)
{
    const Encoder encoder;
    const std::filesystem::path path(pathLoc);
    const std::string dir = path.parent_path().string();
    const std::string crc6 = encoder.crc(id).substr(0, 6);
    const std::string& gen = cfg.m_cfgFileGen;
    if (boost::algorithm::iequals(gen, "crc")) return Directory::pathCombin(dir, crc6) + ".db";
    if (boost::algorithm::iequals(gen, "md5")) return Directory::pathCombin(dir, encoder.md5(id, true)) + ".db";
    return Directory::pathCombin(dir, path.stem().string()) + "." + crc6 + ".db";
}

bool FileData::openDatabase(DbCon& con, bool create) const
{
    const Vantor::IO::ChosenFolder folder = chosenFolder();
    // Made here, as a file that is no link, so that SQLite only opens it.
    if (create && !folder.openFile(m_pathDB, O_RDWR | O_CREAT, 0666)) return false;
    const std::string path = folder.linkFreePath(m_pathDB);
    return !path.empty() && con.open(path, DbCon::Links::Refuse);
}

std::optional<ErrorCode> FileData::makeTargetFolder() const
{
    const std::string folder = std::filesystem::path(m_pathLoc).parent_path().string();
    if (chosenFolder().openFolder(folder, true)) return std::nullopt;
    return localFault(errno);
}

ErrorCode FileData::localFault(int error)
{
    if (error == Vantor::IO::ChosenFolder::kForeignFolder) return errNameEmpty;
    if (error == ENOSPC) return errDiskFull;
    return errReadFileLoc;
}

std::string FileData::reduceName(const std::string& name)
{
    if (name.find('\0') != std::string::npos) return std::string();
    std::string last;
    std::string part;
    // A trailing separator ends the last part like any other.
    for (const char c : name + '/') {
        if (c != '/' && c != '\\') {
            part += c;
            continue;
        }
        if (!part.empty() && part != "." && part != "..") last = part;
        part.clear();
    }
    return last;
}

void FileData::sendError(const std::string& id, ErrorCode code, const std::string* path) const
{
    const std::shared_ptr<Dispatcher> nat = m_nat.lock();
    if (!nat) return;
    nat->sendJson(engine::Events::downError(id, code, path ? std::optional<std::string>(*path) : std::nullopt));
}

Json::Value FileData::fieldsJson() const
{
    if (m_fields.empty()) return Json::Value(Json::nullValue);
    Json::Value out(Json::objectValue);
    for (const auto& [name, value] : m_fields) out[name] = value;
    return out;
}

}  // namespace brannix
