#include "uploader/records/FileData.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/encoding/Encoder.h"
#include "core/io/Directory.h"
#include "core/io/File.h"
#include "core/io/OffsetBlockReader.h"
#include "core/util/GuidTool.h"
#include "core/util/UnitConvert.h"
#include "engine/CompactJson.h"
#include "engine/command/CryptTool.h"
#include "engine/command/JsonTool.h"

namespace quorel {

namespace {

// A member as text, or "" for kinds that have no text form (objects, arrays).
std::string textOf(const Json::Value& v)
{
    return v.isConvertibleTo(Json::stringValue) ? v.asString() : std::string();
}

// The last component of `path`, as std::filesystem::path::filename() gives it.
std::string_view fileNameOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension of a file name, as std::filesystem::path::extension() gives it: from the last
// dot, none for ".", ".." or a name whose only dot leads.
std::string_view extensionOf(std::string_view name)
{
    if (name.size() <= 2 && !name.empty() && name.front() == '.') return {};
    const std::size_t dot = name.rfind('.');
    return dot == 0 || dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// A saved block size is kept only when it is one BlockSize accepts: a positive multiple of the
// page size.
bool validBlockSize(int size)
{
    return size > 0 && size % Vantor::IO::OffsetBlockReader::GetAllocationGranularity() == 0;
}

}  // namespace

FileData::FileData() : m_id(GuidTool::gen(true)) {}

FileData::FileData(std::string id) : m_id(std::move(id)) {}

FileData::FileData(const std::string& path, const std::string& pid) : FileData()
{
    m_pid = pid;
    setPathLoc(path);
}

void FileData::setPathLoc(const std::string& path)
{
    m_pathLoc = path;
    m_lenLoc = static_cast<std::int64_t>(std::filesystem::file_size(path));
    m_nameLoc = std::filesystem::path(path).filename().string();
}

void FileData::setFields(const Json::Value& v)
{
    if (!v.isObject()) return;
    for (const std::string& name : v.getMemberNames()) m_fields.emplace(name, textOf(v[name]));
}

void FileData::setFields(const std::string& json)
{
    Json::Value v;
    if (JsonTool::loadText(json, v) && v.isObject()) setFields(v);
}

void FileData::mergeFields(const Json::Value& v)
{
    if (!v.isObject()) return;
    for (const std::string& name : v.getMemberNames()) m_fields[name] = textOf(v[name]);
}

void FileData::mergeFields(const std::map<std::string, std::string>& values)
{
    for (const auto& [name, value] : values) m_fields[name] = value;
}

std::string FileData::fieldsToStr() const
{
    return JsonTool::toString(m_fields);
}

std::int64_t FileData::sizeOnDisk() const
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(m_pathLoc, ec);
    return ec ? m_lenLoc : static_cast<std::int64_t>(size);
}

std::string FileData::initToken() const
{
    if (!m_cfg) return std::string();
    return CryptTool().token(m_cfg->security.token, m_cfg->m_key, m_id, m_nameLoc, m_pathSvr, "init");
}

Json::Value FileData::fieldsJson() const
{
    if (m_fields.empty()) return Json::Value(Json::nullValue);
    Json::Value out(Json::objectValue);
    for (const auto& [name, value] : m_fields) out[name] = value;
    return out;
}

void FileData::toJson(Json::Value& out) const
{
    toJson(out, sizeOnDisk());
}

void FileData::toJson(Json::Value& out, std::int64_t lenLoc) const
{
    const std::filesystem::path path(m_pathLoc);
    out["nameLoc"] = path.filename().string();
    out["ext"] = path.extension().string();
    out["lenLoc"] = Json::Int64(lenLoc);
    out["lenSvr"] = Json::Int64(m_lenSvr.load());
    out["sizeLoc"] = UnitConvert::toUnit(lenLoc);
    out["pathLoc"] = m_pathLoc;
    out["pathSvr"] = m_pathSvr;
    out["pathRel"] = m_pathRel;
    out["md5"] = m_md5;
    out["id"] = m_id;
    out["pid"] = m_pid;
    out["pidRoot"] = m_pidRoot;
    out["blockSize"] = m_blockSize;
    out["token"] = initToken();
    out["fields"] = fieldsJson();
}

void FileData::appendJsonText(std::string& out, std::int64_t lenLoc) const
{
    // The members in name order, as the writer puts them.
    const std::string_view name = fileNameOf(m_pathLoc);
    out += "{\"blockSize\":";
    CompactJson::appendInt(out, m_blockSize);
    out += ",\"ext\":";
    CompactJson::appendQuoted(out, extensionOf(name));
    out += ",\"fields\":";
    if (m_fields.empty())
        out += "null";
    else
        CompactJson::appendValue(out, fieldsJson());
    out += ",\"id\":";
    CompactJson::appendQuoted(out, m_id);
    out += ",\"lenLoc\":";
    CompactJson::appendInt(out, lenLoc);
    out += ",\"lenSvr\":";
    CompactJson::appendInt(out, m_lenSvr.load());
    out += ",\"md5\":";
    CompactJson::appendQuoted(out, m_md5);
    out += ",\"nameLoc\":";
    CompactJson::appendQuoted(out, name);
    out += ",\"pathLoc\":";
    CompactJson::appendQuoted(out, m_pathLoc);
    out += ",\"pathRel\":";
    CompactJson::appendQuoted(out, m_pathRel);
    out += ",\"pathSvr\":";
    CompactJson::appendQuoted(out, m_pathSvr);
    out += ",\"pid\":";
    CompactJson::appendQuoted(out, m_pid);
    out += ",\"pidRoot\":";
    CompactJson::appendQuoted(out, m_pidRoot);
    out += ",\"sizeLoc\":";
    CompactJson::appendQuoted(out, UnitConvert::toUnit(lenLoc));
    out += ",\"token\":";
    CompactJson::appendQuoted(out, initToken());
    out += '}';
}

void FileData::saveCfg()
{
    Json::Value v;
    toJson(v);
    Vantor::IO::File::WriteAll(m_pathCfg.c_str(), JsonTool::toString(v));
}

// A resume file describes one upload of one file: when the file's path or length changed, or
// the file belongs to another id (short names can collide), it is ignored. Every member is read
// before anything changes, so a member of the wrong kind throws and leaves the record as it was.
void FileData::loadCfg()
{
    Json::Value saved;
    if (m_pathCfg.empty() || !JsonTool::loadFile(m_pathCfg, saved) || !saved.isObject()) return;
    const std::string pathLoc = saved["pathLoc"].asString();
    const std::string pathSvr = saved["pathSvr"].asString();
    const std::string md5 = saved["md5"].asString();
    const std::string id = saved["id"].asString();
    const std::int64_t lenLoc = saved["lenLoc"].asInt64();
    const std::int64_t lenSvr = saved["lenSvr"].asInt64();
    const int blockSize = saved["blockSize"].asInt();
    if (pathLoc != m_pathLoc || lenLoc != m_lenLoc || id != m_id || !validBlockSize(blockSize)) return;

    m_pathSvr = pathSvr;
    m_md5 = md5;
    m_lenSvr = std::max(m_lenSvr.load(), lenSvr);
    m_blockSize = blockSize;
    mergeFields(saved["fields"]);
}

std::string FileData::genCfgPath() const
{
    const std::string crc6 = Encoder().crc(m_id).substr(0, 6);
    const std::filesystem::path path(m_pathLoc);
    return Vantor::IO::Directory::pathCombin(path.parent_path().string(), path.stem().string() + "." + crc6 + ".db");
}

}  // namespace quorel
