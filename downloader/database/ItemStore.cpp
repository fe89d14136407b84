/*
 * Keeps each download item's database on disk and reads records back from it. Every load, create
 * and build goes through open(). When asked, open() makes the file first, then opens it by a path
 * resolved inside the item's chosen folder without following links. The file and URL-list builds
 * delete a database whose writing failed, so a later resume never reads a half-made one. Folder
 * builds make the folders on disk first, then write the file rows and the folder row into the
 * folder database.
 */
#include "downloader/database/ItemStore.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <fcntl.h>

#include "core/db/DbCon.h"
#include "core/io/Directory.h"
#include "core/io/ChosenFolder.h"
#include "core/util/LogText.h"
#include "downloader/database/DbFile.h"
#include "downloader/jobs/ItemDigest.h"
#include "downloader/jobs/UrlQuery.h"
#include "downloader/records/FolderData.h"
#include "downloader/records/JsonFdData.h"
#include "engine/command/JsonTool.h"

namespace brannix {

using Vantor::Db::DbCon;
using Vantor::IO::Directory;

namespace {

bool pathExists(const std::string& path)
{
    std::error_code ignored;
    // An error while checking counts as missing, and an empty path is never looked up.
    return !path.empty() && std::filesystem::exists(path, ignored);
}

std::string textOf(const Json::Value& v, const char* key)
{
    // A non-object, or a member that is absent or not a string, reads as an empty string.
    const Json::Value& member = v.isObject() ? v[key] : Json::Value::nullSingleton();
    return member.isString() ? member.asString() : std::string();
}

}  // namespace

bool ItemStore::open(const FileData& item, DbCon& con, bool create)
{
    const Vantor::IO::ChosenFolder folder = item.chosenFolder();
    // Made here, as a file that is no link, so that SQLite only opens it.
    if (create && !folder.openFile(item.getPathDB(), O_RDWR | O_CREAT, 0666)) return false;
    // Empty when no link-free path exists, and then nothing is opened.
    const std::string path = folder.linkFreePath(item.getPathDB());
    return !path.empty() && con.open(path, DbCon::Links::Refuse);
}

bool ItemStore::loadFile(FileData& file)
{
    DbCon con;
    if (!open(file, con, false)) return false;
    const DbFile::ReadResult result = DbFile(&con).read(file);
    // Records whether the database belonged to another item, so callers can tell that apart from a
    // plain read failure.
    file.m_dbOtherItem = result == DbFile::ReadResult::OtherItem;
    return result == DbFile::ReadResult::Loaded;
}

bool ItemStore::loadFolder(FolderData& folder)
{
    DbCon con;
    if (!open(folder, con, false)) return false;
    return DbFolder(&con).read(folder);
}

bool ItemStore::create(FileData& file, Vantor::Db::DbTransaction::Sync sync)
{
    const std::int64_t length = file.fetchLength();
    const int blockSize = file.config().getFilePart();
    // Within the file-size limit and in blocks of at least a page, the count fits an int.
    if (length < 0 || file.config().fileSizeMax(length)) return false;
    // Ceiling division: a length of 10 in blocks of 4 gives (10 + 3) / 4 = 3 blocks, the last of 2
    // bytes; a length of 0 gives 0 blocks.
    file.m_blockCount = static_cast<int>((length + blockSize - 1) / blockSize);

    DbCon con;
    if (!open(file, con, true)) return false;
    DbFile db(&con);
    const bool made = db.create(file, length, blockSize, sync);
    // Closed before any removal, so the file is no longer held open when it is deleted.
    con.close();
    if (!made) {
        std::error_code ignored;
        // Errors from the removal are ignored; the result stays false either way.
        std::filesystem::remove(file.getPathDB(), ignored);
    }
    return made;
}

void ItemStore::resumeFile(FileData& file)
{
    if (pathExists(file.getPathDB())) {
        // The read's result is not checked, and an existing database is never recreated here, even
        // when it cannot be read.
        loadFile(file);
    } else if (!file.f_id.empty()) {
        // A new database is made only for an item with a server id, written with full syncs.
        create(file, Vantor::Db::DbTransaction::Sync::Full);
    }
}

void ItemStore::resumeUrl(FileData& url)
{
    if (pathExists(url.getPathDB())) loadFile(url);
}

void ItemStore::resumeFolder(FolderData& folder)
{
    if (pathExists(folder.getPathDB())) loadFolder(folder);
}

std::optional<ErrorCode> ItemStore::buildFolder(FolderData& folder, const FileList& files, const Json::Value& folders)
{
    // The totals are set before anything on disk is tried, so they hold even when the build fails.
    std::int64_t lenSvr = 0;
    for (const std::shared_ptr<FileData>& file : files) lenSvr += file->m_lenSvr;
    folder.m_fileCount = static_cast<int>(files.size());
    folder.m_lenSvr = lenSvr;
    // A link or another user's folder in its place: nothing can go into it.
    if (!folder.chosenFolder().openFolder(folder.m_pathLoc, true)) return FileData::localFault(errno);
    // A file's folder that cannot be made fails the file when its turn comes.
    for (const std::shared_ptr<FileData>& file : files) {
        // A file with no local path has no folder to make; whether making one worked is not
        // checked here.
        if (!file->m_pathLoc.empty()) file->makeTargetFolder();
    }
    makeEmptyFolders(folder, folders);
    // Any write failure maps to errReadCfg; unlike the file and URL-list builds, the database is
    // left in place.
    if (!writeFolder(folder, files)) return errReadCfg;
    return std::nullopt;
}

void ItemStore::makeEmptyFolders(const FolderData& folder, const Json::Value& folders)
{
    if (!folders.isArray()) return;
    for (const Json::Value& sub : folders) {
        // An element is either an object carrying pathRel or a bare string path.
        const Json::Value& relValue = sub.isObject() ? sub["pathRel"] : sub;
        // A non-string, or a path that cleans to nothing, is logged and skipped below.
        const std::string rel = relValue.isString() ? FolderData::cleanRelPath(relValue.asString()) : std::string();
        if (rel.empty()) {
            std::cerr << "folder " << LogText::clip(folder.m_id)
                      << ": a sub-folder's path leaves no name inside the folder" << std::endl;
            continue;
        }
        // The result is not checked, so a sub-folder that cannot be made is passed over without a
        // log.
        folder.chosenFolder().openFolder(Directory::pathCombin(folder.m_pathLoc, rel), true);
    }
}

bool ItemStore::writeFolder(FolderData& folder, const FileList& files)
{
    DbCon con;
    if (!open(folder, con, true)) return false;
    DbFolder db(&con);
    // A database that exists already keeps its tables and rows: the files are added again as
    // repeats of the earlier rows (the same server files), which keep their names, so no file
    // is fetched twice.
    db.mk_tables();
    // Each step runs only when the one before returned true, in this order; the result of
    // mk_tables is not part of the chain.
    return db.addDigestColumn() && db.add_files(files) && db.update_distinct(folder.config()) && db.add_fd(folder);
}

void ItemStore::resumeUrlList(JsonFdData& list, const Json::Value& v)
{
    // Only a missing database is built; one that exists but cannot be read is logged, not rebuilt.
    if (pathExists(list.getPathDB())) {
        if (!loadFolder(list)) std::cerr << "folder " << LogText::clip(list.m_id) << ": its database could not be read" << std::endl;
    } else if (!buildUrlList(list, v)) {
        std::cerr << "folder " << LogText::clip(list.m_id) << ": its database could not be written" << std::endl;
    }
}

bool ItemStore::buildUrlList(JsonFdData& list, const Json::Value& v)
{
    FileList files;
    // Totals restart from zero because addFiles adds each file's size and count to them.
    list.m_fileCount = 0;
    list.m_lenSvr = 0;
    // Files lying directly in the list's folder come first, then those of the sub-folders, depth
    // first.
    addFiles(list, list.m_pathLoc, v["files"], files);
    // A folder that cannot be made fails its files when their turn comes.
    list.chosenFolder().openFolder(list.m_pathLoc, true);
    addFolders(list, list.m_pathLoc, v["folders"], files);

    DbCon con;
    if (!open(list, con, true)) return false;
    DbFolder db(&con);
    // Short-circuits like writeFolder: the first false skips the remaining steps.
    const bool written = db.mk_tables() && db.add_files(files) && db.add_fd(list) && db.update_url_fileCount(list);
    con.close();
    if (!written) {
        // A half-written database would be resumed as if it were whole.
        std::error_code ignored;
        std::filesystem::remove(list.getPathDB(), ignored);
    }
    return written;
}

void ItemStore::addFolders(JsonFdData& list, const std::string& parentPath, const Json::Value& folders, FileList& files)
{
    if (!folders.isArray()) return;
    for (const Json::Value& f : folders) {
        if (!f.isObject()) continue;
        // An explicit pathLoc is used as given; otherwise the folder's cleaned nameLoc is joined
        // to the parent path.
        const std::string explicitPath = textOf(f, "pathLoc");
        // A sub-folder whose name leaves nothing holds its files in its parent.
        const std::string path =
            explicitPath.empty() ? Directory::pathCombin(parentPath, JsonFdData::folderName(list.config(), f["nameLoc"]))
                                 : explicitPath;
        list.chosenFolder().openFolder(path, true);
        addFiles(list, path, f["files"], files);
        addFolders(list, path, f["folders"], files);
    }
}

void ItemStore::addFiles(JsonFdData& list, const std::string& folderPath, const Json::Value& files, FileList& out)
{
    if (!files.isArray()) return;
    // A non-object element is read through this empty value, so it still yields a file.
    const Json::Value none;
    for (const Json::Value& f : files) {
        const Json::Value& e = f.isObject() ? f : none;
        auto file = std::make_shared<FileData>(list.configPtr());
        file->m_lenSvr = JsonTool::toInt64(e["lenSvr"]);
        file->m_url = textOf(e, "fileUrl");
        file->m_md5 = ItemDigest::read(e).value_or(std::string());
        const Json::Value& query = e["query"];
        // query counts as true when it is absent or not a bool, so m_queried is false unless query
        // is explicitly false.
        file->m_queried = !(query.isBool() ? query.asBool() : true);
        // A negative size is no size: the file is probed.
        if (file->m_lenSvr < 0) {
            file->m_lenSvr = 0;
            file->m_queried = false;
        }
        file->m_nameLoc = UrlQuery::localName(list.config(), textOf(e, "nameLoc"));
        file->m_pathLoc = Directory::pathCombin(folderPath, file->m_nameLoc);
        file->m_downloadFolder = list.m_downloadFolder;
        file->genCfgPath();
        // Totals grow per file here, which is why buildUrlList resets them first.
        list.m_lenSvr += file->m_lenSvr;
        ++list.m_fileCount;
        out.push_back(std::move(file));
    }
}

}  // namespace brannix
