/*
 * Builds, fills and serialises a download item record. The constructor gives the record a fresh id
 * and a configuration. The field setters store page-supplied fields as text, and toJson writes the
 * record for the page. The path helpers derive the block database path next to the local file and
 * clean names from outside. makeTargetFolder turns a refused folder into an item error code
 * through localFault.
 */
#include "downloader/records/FileData.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include <boost/algorithm/string/predicate.hpp>

#include "core/encoding/Encoder.h"
#include "core/io/Directory.h"
#include "core/util/GuidTool.h"
#include "core/util/UnitConvert.h"
#include "engine/command/JsonTool.h"

namespace brannix {

namespace {

using Vantor::IO::Directory;

// The text of a field value; values that are not text-like read as empty.
std::string textOf(const Json::Value& v)
{
    // Strings, numbers, booleans and null convert to text; arrays and objects give empty text.
    return v.isConvertibleTo(Json::stringValue) ? v.asString() : std::string();
}

}  // namespace

FileData::FileData(std::shared_ptr<const AppConfig> cfg)
    : m_id(GuidTool::create(true))
    , m_cfg(cfg ? std::move(cfg) : std::make_shared<const AppConfig>())
{
}

void FileData::toJson(Json::Value& out) const
{
    // The atomic local length is read once, so lenLoc, sizeLoc and perLoc describe the same value.
    const std::int64_t lenLoc = getLenLoc();
    out["id"] = m_id;
    out["f_id"] = f_id;
    out["nameLoc"] = m_nameLoc;
    // The extension keeps its leading dot, as in ".zip", and is empty when the name has none.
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
    // Only the first six characters of the id's CRC text are used, as a short distinguishing
    // suffix.
    const std::string crc6 = encoder.crc(id).substr(0, 6);
    const std::string& gen = cfg.m_cfgFileGen;
    // The CfgFile comparison ignores case. "crc" gives <folder>/<crc6>.db and "md5" gives
    // <folder>/<md5>.db. Any other value gives <folder>/<stem>.<crc6>.db, so "a/movie.mkv" maps to
    // "a/movie.<crc6>.db".
    if (boost::algorithm::iequals(gen, "crc")) return Directory::pathCombin(dir, crc6) + ".db";
    if (boost::algorithm::iequals(gen, "md5")) return Directory::pathCombin(dir, encoder.md5(id, true)) + ".db";
    return Directory::pathCombin(dir, path.stem().string()) + "." + crc6 + ".db";
}

std::optional<ErrorCode> FileData::makeTargetFolder() const
{
    const std::string folder = std::filesystem::path(m_pathLoc).parent_path().string();
    // errno is read straight after the failed openFolder, so it still holds that call's error.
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
    // Any NUL rejects the whole name instead of being treated as part of it.
    if (name.find('\0') != std::string::npos) return std::string();
    std::string last;
    std::string part;
    // A trailing separator ends the last part like any other.
    for (const char c : name + '/') {
        if (c != '/' && c != '\\') {
            part += c;
            continue;
        }
        // ".." is skipped, not applied. For "a/b/../" the parts are a, b, .. and an empty one, so
        // the result is "b".
        if (!part.empty() && part != "." && part != "..") last = part;
        part.clear();
    }
    return last;
}

Json::Value FileData::fieldsJson() const
{
    // With no fields, the page receives null instead of an empty object.
    if (m_fields.empty()) return Json::Value(Json::nullValue);
    Json::Value out(Json::objectValue);
    for (const auto& [name, value] : m_fields) out[name] = value;
    return out;
}

}  // namespace brannix
