/*
 * Builds file and folder records from paths that were picked in the window or pasted, and answers
 * the page with JSON lists through the dispatcher. Each record holds a read-only snapshot of the
 * connection's configuration, taken when it was selected. Dialog picks and pastes filter files by
 * size before making records. Every folder record is also handed to the dispatcher, so that the
 * later folder commands can find it by id. Nothing is sent for an empty list, so a selection in
 * which every path was filtered out produces no event.
 */
#include "uploader/channel/Selection.h"

#include <cstdint>
#include <iostream>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "core/io/File.h"
#include "engine/Events.h"
#include "uploader/channel/AppConfig.h"
#include "uploader/channel/UploaderNat.h"
#include "uploader/jobs/TaskMgr.h"
#include "uploader/records/FileData.h"
#include "uploader/records/FolderData.h"

namespace quorel {

namespace fs = boost::filesystem;
namespace Events = engine::Events;

namespace {

// The last component of the path; for "/a/b" this gives "b".
std::string lastName(const std::string& path)
{
    return fs::path(path).filename().string();
}

// True only for the current and parent directory entries, which pastePaths drops.
bool isDotName(const std::string& name)
{
    return name == "." || name == "..";
}

// One JSON form per record; `write` fills one form.
template <typename Record, typename Write>
Json::Value formsOf(const std::vector<std::shared_ptr<Record>>& records, Write write)
{
    // The list starts as an array, so even no records would give [] rather than null.
    Json::Value list(Json::arrayValue);
    for (const std::shared_ptr<Record>& record : records) {
        Json::Value form;
        write(*record, form);
        list.append(form);
    }
    return list;
}

}  // namespace

Selection::Selection(UploaderNat& nat) : m_nat(nat)
{
}

void Selection::selFiles(const std::vector<std::string>& paths)
{
    // One snapshot is taken for the whole selection, so every record shares it and later changes
    // to the dispatcher's configuration do not reach these records.
    const std::shared_ptr<const AppConfig> cfg = m_nat.configSnapshot();
    const int limit = m_nat.filesLimit();
    std::vector<std::shared_ptr<FileData>> files;
    for (const std::string& path : paths) {
        // A true result from fileSizeMax skips the file.
        if (cfg->fileSizeMax(Vantor::IO::File::file_size(path))) continue;
        files.push_back(newFile(path, cfg));
        // The limit counts accepted files only. With a limit of 2 and the paths a (too big), b, c
        // and d, records are made for b and c, and then the loop stops.
        if (limit >= 1 && files.size() >= static_cast<std::size_t>(limit)) break;
    }
    sendFiles(files);
}

void Selection::selFolder(const std::string& path)
{
    // The trailing slash is removed first, so the folder's name is taken from its real last
    // component.
    sendFolders({cacheFolder(FolderData::withoutTrailingSlash(path), m_nat.configSnapshot())});
}

void Selection::pastePaths(const std::vector<std::string>& paths)
{
    const std::shared_ptr<const AppConfig> cfg = m_nat.configSnapshot();
    std::vector<std::shared_ptr<FileData>> files;
    std::vector<std::shared_ptr<FolderData>> folders;
    for (const std::string& given : paths) {
        // The trailing slash is stripped before the dot-name check, so "x/../" is caught as "..".
        const std::string path = FolderData::withoutTrailingSlash(given);
        if (isDotName(lastName(path))) continue;
        boost::system::error_code ec;
        // The error-code form is used: a missing path gives a status that is neither a directory
        // nor a regular file, so it falls through without throwing.
        const fs::file_status status = fs::status(path, ec);
        if (fs::is_directory(status)) {
            folders.push_back(cacheFolder(path, cfg));
        } else if (fs::is_regular_file(status)) {
            const std::uintmax_t size = fs::file_size(path, ec);
            // A size that cannot be read skips only this file.
            if (ec) continue;
            std::cout << "file size:" << size << std::endl;
            if (!cfg->fileSizeMax(static_cast<std::int64_t>(size))) files.push_back(newFile(path, cfg));
        }
    }
    // Files are sent before folders, as two separate events.
    sendFiles(files);
    sendFolders(folders);
}

void Selection::sendFiles(const std::vector<std::shared_ptr<FileData>>& files)
{
    if (files.empty()) return;
    m_nat.sendJson(Events::openFiles(formsOf(files, [](const FileData& f, Json::Value& out) { f.toJson(out); })));
}

void Selection::sendFolders(const std::vector<std::shared_ptr<FolderData>>& folders)
{
    if (folders.empty()) return;
    m_nat.sendJson(Events::openFolders(formsOf(folders, [](const FolderData& fd, Json::Value& out) { fd.toJsonMin(out); })));
}

std::shared_ptr<FileData> Selection::newFile(const std::string& path, const std::shared_ptr<const AppConfig>& cfg)
{
    auto file = std::make_shared<FileData>();
    // The block size comes from the snapshot when the record is made.
    file->m_blockSize = cfg->getRangeSize();
    file->m_cfg = cfg;
    file->setPathLoc(path);
    return file;
}

std::shared_ptr<FolderData> Selection::cacheFolder(const std::string& path,
                                                     const std::shared_ptr<const AppConfig>& cfg)
{
    auto folder = std::make_shared<FolderData>();
    folder->m_pathLoc = path;
    folder->m_nameLoc = lastName(path);
    folder->m_cfg = cfg;
    // m_pathCfg is filled after the other fields are set; DbFolder and del_file later use it as
    // the folder's database path.
    folder->m_pathCfg = folder->genCfgPath();
    // The folder is kept before it is sent, so a folder command that answers "open_folders"
    // already finds it.
    m_nat.keepFolder(folder);
    return folder;
}

}  // namespace quorel
