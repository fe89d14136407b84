/*
 * Turns item commands into records. readValues reads every member first; readItem then checks
 * sizes, digest, folder, name and target kind in that order and throws a Refusal with the first
 * failure before writing any field. folderFiles builds the children of an init_folder, dropping
 * the whole list when any element is unreadable. url and urlList build URL records, creating the
 * folders they go into, and digestsValid walks a URL list's sub-folders recursively to check every
 * "md5".
 */
#include "downloader/channel/ItemReader.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "core/io/Directory.h"
#include "core/io/RegularFile.h"
#include "core/util/LogText.h"
#include "core/util/StringTool.h"
#include "downloader/jobs/ItemDigest.h"
#include "downloader/records/FileData.h"
#include "downloader/records/FolderData.h"
#include "downloader/records/ItemSizes.h"
#include "downloader/records/JsonFdData.h"
#include "engine/command/Refusal.h"

namespace brannix {

using engine::command::Refusal;
using Vantor::IO::Directory;
using Vantor::IO::RegularFile;

namespace {

bool isFolderOrMissing(const std::string& path)
{
    std::error_code ignored;
    // A failed exists check, which sets the ignored error, counts as missing.
    return !std::filesystem::exists(path, ignored) || std::filesystem::is_directory(path, ignored);
}

bool pathExists(const std::string& path)
{
    std::error_code ignored;
    // An empty path never counts as existing.
    return !path.empty() && std::filesystem::exists(path, ignored);
}

// Creates `folder` with all its parents; true when it exists afterwards.
bool makeFolders(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Checks the directory rather than using create_directories' result, which is false when the
    // folder already existed.
    return std::filesystem::is_directory(folder, error);
}

std::string textOf(const Json::Value& v, const char* key)
{
    // A non-object command or a member that is not a string reads as empty instead of throwing as
    // asString would.
    const Json::Value& member = v.isObject() ? v[key] : Json::Value::nullSingleton();
    return member.isString() ? member.asString() : std::string();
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

ItemValues readValues(const Json::Value& v, const std::string& id, const std::string& folder)
{
    ItemValues item;
    item.pathLoc = v.get("pathLoc", "").asString();
    item.pathSvr = v.get("pathSvr", "").asString();
    item.pathRel = v.get("pathRel", "").asString();
    // Names from outside are cleaned and kept to one part, so they cannot leave the folder.
    item.nameLoc = FileData::reduceName(StringTool::formatPath(v.get("nameLoc", "").asString()));
    item.url = v.get("fileUrl", "").asString();
    // The fallback is the caller's folder: the configured one for files and folders, empty for
    // URLs.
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

ItemReader::ItemReader(std::shared_ptr<const AppConfig> cfg) : m_cfg(std::move(cfg)) {}

std::shared_ptr<FileData> ItemReader::file(const Json::Value& v) const
{
    auto file = std::make_shared<FileData>(m_cfg);
    readItem(*file, v);
    return file;
}

std::shared_ptr<FolderData> ItemReader::folder(const Json::Value& v) const
{
    auto folder = std::make_shared<FolderData>(m_cfg);
    readItem(*folder, v);
    return folder;
}

void ItemReader::readItem(FileData& record, const Json::Value& v) const
{
    // Every value is read before any check, so a member of the wrong kind throws before anything
    // else happens.
    const ItemValues item = readValues(v, record.m_id, m_cfg->getFolder());
    const ItemSizes sizes = ItemSizes::read(v, item.encrypt, *m_cfg);
    // The order of the checks decides the code the page sees: for example, an unreadable size wins
    // over a missing folder.
    if (sizes.refusal) throw Refusal(item.id, *sizes.refusal);
    const std::optional<std::string> md5 = ItemDigest::read(v);
    if (!md5) throw Refusal(item.id, errReadCfg);
    // A given "pathLoc" skips the folder check entirely.
    if (item.pathLoc.empty() && !pathExists(item.folderLoc)) throw Refusal(item.id, errFdEmpty, item.folderLoc);
    if (item.pathLoc.empty() && item.nameLoc.empty()) throw Refusal(item.id, errNameEmpty);
    const std::string pathLoc = item.pathLoc.empty() ? Directory::pathCombin(item.folderLoc, item.nameLoc) : item.pathLoc;
    // A directory, FIFO or device is never opened as the target (opening a FIFO blocks); a
    // folder item's path is a directory or nothing.
    if (record.m_type == dtFolder ? !isFolderOrMissing(pathLoc) : RegularFile::Kind::Other == RegularFile::kindOf(pathLoc))
        throw Refusal(item.id, errReadFileLoc);
    record.m_lenSvr = sizes.lenSvr;
    record.m_lenLoc = sizes.lenLoc;
    record.m_url = item.url;
    record.m_id = item.id;
    record.f_id = item.fid;
    record.m_nameLoc = item.nameLoc;
    record.m_nameCustom = item.nameCustom;
    record.m_complete = item.complete;
    record.m_pathLoc = pathLoc;
    record.m_pathRel = item.pathRel;
    record.m_pathSvr = item.pathSvr;
    record.m_downloadFolder = item.folderLoc;
    record.m_encrypt = item.encrypt;
    record.m_blockSize = sizes.blockSize;
    record.m_lenSvrSec = sizes.lenSvrSec;
    record.m_md5 = *md5;
    record.setFields(v["fields"]);
    // Called last, after every path and field of the record is set.
    record.genCfgPath();
}

FileList ItemReader::folderFiles(const FolderData& folder, const Json::Value& files) const
{
    FileList children;
    for (const Json::Value& f : files) {
        std::shared_ptr<FileData> child = folderFile(folder, f);
        // One bad element refuses the whole list under the folder's id, so no partial list is
        // returned.
        if (!child) throw Refusal(folder.m_id, errReadCfg);
        children.push_back(std::move(child));
    }
    return children;
}

std::shared_ptr<FileData> ItemReader::folderFile(const FolderData& folder, const Json::Value& f) const
{
    if (!f.isObject()) return nullptr;
    const bool encrypt = f.get("encrypt", false).asBool();
    const ItemSizes sizes = ItemSizes::read(f, encrypt, *m_cfg);
    // Only the size-limit refusal is tolerated; any other refusal drops the list.
    if (sizes.refusal && *sizes.refusal != errSizeMax) return nullptr;
    const std::optional<std::string> md5 = ItemDigest::read(f);
    if (!md5) return nullptr;

    auto child = std::make_shared<FileData>(m_cfg);
    child->m_lenSvr = sizes.lenSvr;
    child->m_lenSvrSec = sizes.lenSvrSec;
    child->m_blockSize = sizes.blockSize;
    child->m_encrypt = encrypt;
    child->m_md5 = *md5;
    child->m_pathSvr = f.get("pathSvr", "").asString();
    child->m_pathRel = f.get("pathRel", "").asString();
    child->m_nameLoc = FileData::reduceName(StringTool::formatPath(f.get("nameLoc", "").asString()));
    child->f_id = f.get("f_id", "").asString();
    child->setFields(f["fields"]);
    child->m_url = folder.m_url;
    // The child shares the folder's URL and is marked queried.
    child->m_queried = true;
    const std::string rel = FolderData::cleanRelPath(child->m_pathRel);
    // When the cleaned relative path is empty the child is logged, gets no name and no local path,
    // and is still returned so the list is not refused.
    if (rel.empty()) {
        std::cerr << "folder " << LogText::clip(folder.m_id) << ": a file's path leaves no name inside the folder"
                  << std::endl;
        child->m_nameLoc.clear();
        return child;
    }
    child->m_pathLoc = Directory::pathCombin(folder.m_pathLoc, rel);
    child->m_downloadFolder = folder.m_downloadFolder;
    child->genCfgPath();
    return child;
}

std::shared_ptr<FileData> ItemReader::url(const Json::Value& v) const
{
    auto file = std::make_shared<FileData>(m_cfg);
    file->m_type = dtUrl;
    // An empty fallback folder lets a missing "folderLoc" fall through to the configured folder
    // below.
    const ItemValues item = readValues(v, file->m_id, std::string());
    file->m_id = item.id;
    file->m_nameLoc = item.nameLoc;
    file->m_pathLoc = item.pathLoc;
    file->m_complete = item.complete;

    std::string folder = item.folderLoc;
    // The result is ignored; whether the folder now exists is checked on the next line.
    if (!folder.empty()) makeFolders(folder);
    if (!pathExists(folder)) folder = m_cfg->getFolder();
    file->m_downloadFolder = folder;
    if (file->m_pathLoc.empty()) file->m_pathLoc = Directory::pathCombin(folder, file->m_nameLoc);
    // When makeTargetFolder returns a value, the path is rebuilt from the folder and name,
    // replacing any given "pathLoc".
    if (file->makeTargetFolder().has_value()) file->m_pathLoc = Directory::pathCombin(folder, file->m_nameLoc);

    file->genCfgPath();
    file->m_url = item.url;
    file->setFields(v["fields"]);
    // Refused only when neither the item's database nor the folder exists, so a known item can
    // still be read.
    if (!pathExists(file->getPathDB()) && !pathExists(folder)) throw Refusal(file->m_id, errFdEmpty, folder);
    return file;
}

std::shared_ptr<JsonFdData> ItemReader::urlList(const Json::Value& v) const
{
    auto list = std::make_shared<JsonFdData>(m_cfg);
    // Read with textOf, so members of the wrong kind read as empty instead of throwing.
    const std::string pathLoc = textOf(v, "pathLoc");
    const std::string folderLoc = textOf(v, "folderLoc");
    const std::string id = textOf(v, "id");
    const std::string name = JsonFdData::folderName(*m_cfg, v["nameLoc"]);
    // An empty id keeps the id the new list was made with.
    if (!id.empty()) list->m_id = id;

    std::error_code error;
    const std::string base =
        !folderLoc.empty() && std::filesystem::exists(folderLoc, error) ? folderLoc : m_cfg->getFolder();
    // The folder is made before the digest and name checks, so it can exist even when the list is
    // then refused.
    if (!makeFolders(base)) throw Refusal(list->m_id, errFdEmpty, base);
    if (!digestsValid(v)) throw Refusal(list->m_id, errReadCfg);
    // Without a path and a name the files would land loose in the download folder.
    if (pathLoc.empty() && name.empty()) throw Refusal(list->m_id, errNameEmpty);
    list->m_nameLoc = name;
    list->m_downloadFolder = base;
    list->m_pathLoc = pathLoc.empty() ? Directory::pathCombin(base, list->m_nameLoc) : pathLoc;
    list->setFields(v["fields"]);
    list->genCfgPath();
    return list;
}

bool ItemReader::digestsValid(const Json::Value& folder)
{
    const Json::Value& files = folder["files"];
    const Json::Value& folders = folder["folders"];
    const auto entryValid = [](const Json::Value& f) { return ItemDigest::read(f).has_value(); };
    // A sub-folder entry that is not an object passes; an object is checked recursively.
    const auto folderValid = [](const Json::Value& f) { return !f.isObject() || digestsValid(f); };
    // A "files" or "folders" member that is not an array passes without being checked.
    return (!files.isArray() || std::all_of(files.begin(), files.end(), entryValid)) &&
           (!folders.isArray() || std::all_of(folders.begin(), folders.end(), folderValid));
}

}  // namespace brannix
