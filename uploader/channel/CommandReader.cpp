/*
 * Reads each uploader command's JSON and gives either a record or a refusal. Each reader validates
 * first, checking the path kind, the range of "lenSvr" or the folder database, and only then
 * builds the record. Every record gets the block size and a fresh copy of the connection's
 * configuration from snapshot. Failures take two forms: a thrown Refusal carrying the item's id
 * and error code, or a null or empty optional for commands that ignore bad input.
 */
#include "uploader/channel/CommandReader.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>

#include "core/io/RegularFile.h"
#include "core/util/LogText.h"
#include "engine/command/CryptTool.h"
#include "engine/command/IntMember.h"
#include "engine/command/JsonTool.h"
#include "engine/command/Refusal.h"
#include "uploader/BizErrorCode.h"
#include "uploader/database/DbFolder.h"
#include "uploader/records/FileData.h"
#include "uploader/records/FolderData.h"

namespace quorel {

namespace {

using engine::command::Refusal;
using Vantor::IO::RegularFile;

// The upper bound for "lenSvr": any non-negative 64-bit value is accepted.
constexpr std::int64_t kNoMax = std::numeric_limits<std::int64_t>::max();

// The local path of a file command; a "pathLoc" that is not text names no file.
std::string pathOf(const Json::Value& v)
{
    const Json::Value& path = v["pathLoc"];
    // A non-text value yields an empty path instead of a converted number.
    return path.isString() ? path.asString() : std::string();
}

bool isRegularFile(const std::string& path)
{
    // Only the Regular kind passes, so a directory is refused like a missing path.
    return RegularFile::kindOf(path) == RegularFile::Kind::Regular;
}

// Restores the folder's totals and progress from its database; false when it is missing, has no
// root row or cannot be read.
bool restoreFromDatabase(FolderData& fd)
{
    try {
        // A false from the read and a thrown error both end as false, and the caller refuses with
        // the same code either way.
        return DbFolder::read(fd);
    } catch (const std::exception& e) {
        std::cerr << "folder database " << LogText::clip(fd.m_pathCfg) << " not read: " << LogText::clip(e.what())
                  << std::endl;
        return false;
    }
}

}  // namespace

std::string CommandReader::itemId(const Json::Value& v)
{
    return v["id"].asString();
}

std::optional<std::string> CommandReader::folderId(const Json::Value& v)
{
    const Json::Value& id = v["id"];
    if (!id.isString() || id.asString().empty()) return std::nullopt;
    return id.asString();
}

bool CommandReader::tip(const Json::Value& v)
{
    // A missing "tip" gives the default true; a number gives true unless it is 0.
    return v.get("tip", true).asBool();
}

std::shared_ptr<const AppConfig> CommandReader::snapshot() const
{
    // A copy taken now, so a later "init" changes neither this record nor a running transfer.
    return std::make_shared<const AppConfig>(m_cfg);
}

std::shared_ptr<FileData> CommandReader::checkFile(const Json::Value& v) const
{
    const std::string id = itemId(v);
    const std::string pathLoc = pathOf(v);
    // The refusal comes before any record is built.
    if (!isRegularFile(pathLoc)) throw Refusal(id, errReadFileLoc);
    auto f = std::make_shared<FileData>();
    f->m_id = id;
    f->m_blockSize = m_cfg.getRangeSize();
    f->setPathLoc(pathLoc);
    f->m_cfg = snapshot();
    return f;
}

std::shared_ptr<FileData> CommandReader::postFile(const Json::Value& v) const
{
    const std::string id = itemId(v);
    const IntMember lenSvr = IntMember::read(v, "lenSvr", 0, kNoMax, IntMember::Text::Decimal);
    // An absent "lenSvr" is accepted. A present one of a wrong kind or out of range is refused,
    // and this check runs before the path check, so a bad "lenSvr" wins over a bad path.
    if (lenSvr.state() != IntMember::State::Absent && !lenSvr.ok()) throw Refusal(id, errUnValidate);
    const std::string pathLoc = pathOf(v);
    if (!isRegularFile(pathLoc)) throw Refusal(id, errReadFileLoc);
    auto f = std::make_shared<FileData>(id);
    f->m_blockSize = m_cfg.getRangeSize();
    f->m_cfg = snapshot();
    f->setLenSvr(lenSvr.value());
    f->setPathLoc(pathLoc);
    f->m_pathSvr = v["pathSvr"].asString();
    f->m_pathCfg = f->genCfgPath();
    f->setFields(v["fields"]);
    // No try here: an error thrown while reading the resume file reaches the caller instead of
    // becoming a refusal.
    f->loadCfg();
    return f;
}

std::shared_ptr<FolderData> CommandReader::postFolder(const std::string& id, const Json::Value& v) const
{
    const Json::Value& pathLoc = v["pathLoc"];
    if (!pathLoc.isString()) throw Refusal(id, errReadFileLoc);
    auto fd = std::make_shared<FolderData>();
    fd->m_cfg = snapshot();
    fd->m_id = id;
    // Trailing slashes are removed here, so the name and database path come from the trimmed form.
    fd->m_pathLoc = FolderData::withoutTrailingSlash(pathLoc.asString());
    fd->m_nameLoc = std::filesystem::path(fd->m_pathLoc).filename().string();
    fd->m_pathCfg = fd->genCfgPath();
    fd->setFields(v["fields"]);
    if (!restoreFromDatabase(*fd)) throw Refusal(id, errReadFiles);
    return fd;
}

std::shared_ptr<FileData> CommandReader::addFile(const Json::Value& v) const
{
    const std::string pathLoc = v["pathLoc"].asString();
    // exists also accepts a directory, unlike the regular-file check of the file commands; no id
    // is set on this record.
    if (pathLoc.empty() || !std::filesystem::exists(pathLoc)) return nullptr;
    auto f = std::make_shared<FileData>();
    f->m_blockSize = m_cfg.getRangeSize();
    f->setPathLoc(pathLoc);
    f->setFields(v["fields"]);
    f->m_cfg = snapshot();
    return f;
}

std::shared_ptr<FolderData> CommandReader::addFolder(const Json::Value& v) const
{
    const std::string pathLoc = v["pathLoc"].asString();
    // An empty path is ignored silently; a path that names nothing is refused with an empty id and
    // the path itself.
    if (pathLoc.empty()) return nullptr;
    if (!std::filesystem::exists(pathLoc)) throw Refusal(std::string(), errReadFileLoc, pathLoc);
    auto fd = std::make_shared<FolderData>();
    // The path is stored as given, without trimming.
    fd->m_pathLoc = pathLoc;
    fd->m_nameLoc = std::filesystem::path(pathLoc).filename().string();
    fd->m_blockSize = m_cfg.getRangeSize();
    fd->setFields(v["fields"]);
    fd->m_cfg = snapshot();
    fd->m_pathCfg = fd->genCfgPath();
    return fd;
}

std::optional<std::string> CommandReader::givenPathSvr(const Json::Value& v)
{
    const Json::Value& pathSvr = v["pathSvr"];
    if (!pathSvr.isString() || pathSvr.asString().empty()) return std::nullopt;
    return pathSvr.asString();
}

std::string CommandReader::serverPath(const std::string& given) const
{
    // Without encryption, the given text is the server path as is.
    if (!m_cfg.security.encrypt) return given;
    CryptTool crypt;
    // The connection's key serves as both the key and the IV of the decode.
    crypt.key = m_cfg.m_key;
    crypt.iv = m_cfg.m_key;
    return crypt.decode(given);
}

std::optional<std::vector<ChildFields>> CommandReader::childFields(const Json::Value& v)
{
    const Json::Value& files = v["files"];
    if (!files.isArray()) return std::nullopt;
    std::vector<ChildFields> out;
    for (const Json::Value& file : files) {
        // Entries that are not objects, and ids that are arrays or objects, are skipped silently.
        // A number id gives its digits: {"id":7,"fields":{"a":1}} yields "7" and the compact text
        // of its fields.
        if (!file.isObject()) continue;
        const Json::Value& id = file["id"];
        if (!id.isConvertibleTo(Json::stringValue)) continue;
        out.push_back(ChildFields{id.asString(), JsonTool::toString(file["fields"])});
    }
    // An array with no usable entry gives an empty vector, not an empty optional.
    return out;
}

}  // namespace quorel
