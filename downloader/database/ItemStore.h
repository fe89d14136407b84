#pragma once

#include <optional>

#include <json/json.h>

#include "core/db/DbCon.h"
#include "core/db/DbTransaction.h"
#include "downloader/ErrorCode.h"
#include "downloader/database/DbFolder.h"

namespace brannix {

class FileData;
class FolderData;
class JsonFdData;

// An item's database on disk: opens it without following links, reads a record from it, makes
// it; and what a read item command does to the disk: resumes a record from its existing
// database, or makes the database (and for folders, the folders) of an item seen the first time.
class ItemStore {
public:
    // Opens the database `m_pathDB` of `item` on `con` with no link below the download folder
    // followed; `create` first makes it (and its folders) when missing, private in a folder
    // others may write. True when it is open.
    static bool open(const FileData& item, Vantor::Db::DbCon& con, bool create);
    // Reads the "file" row of the existing database of `file`; true when it was read. A row of
    // another id is not read and marks the record (`m_dbOtherItem`).
    static bool loadFile(FileData& file);
    // Reads the folder row and the totals of the files table from the existing database of `folder`.
    static bool loadFolder(FolderData& folder);
    // Cuts the file (`m_lenSvrSec` bytes when encrypted, else `m_lenSvr`) into blocks of the
    // configured size, the last one shorter, and creates its database with the block rows and
    // the file row, in one transaction synced as `sync` says; true when all of it succeeded (a
    // half-made database is removed). A new database claims no bytes yet, so one lost or torn
    // by a power cut costs nothing when its owner makes it again (a folder's file does): such an
    // owner may create it without syncs.
    static bool create(FileData& file, Vantor::Db::DbTransaction::Sync sync);

    // A file item: reads its existing database over the command's values, or creates it for an
    // item the server named ("f_id"); without either, nothing is made.
    static void resumeFile(FileData& file);
    // A URL item, a folder item: reads its existing database when there is one.
    static void resumeUrl(FileData& url);
    static void resumeFolder(FolderData& folder);
    // "init_folder": makes the folder, its files' folders and the sub-folders "folders" lists,
    // and writes the files and the folder row into the folder database, created when missing.
    // The error code when the folder cannot be made or entered without following a link (2;
    // 16 when another user owns it) or the database could not be written (14).
    static std::optional<ErrorCode> buildFolder(FolderData& folder, const FileList& files, const Json::Value& folders);
    // A URL list: reads its existing folder database, or builds it from the list's tree, making
    // every folder on the way. A database that cannot be read or written is logged; the list
    // still goes to the page.
    static void resumeUrlList(JsonFdData& list, const Json::Value& v);

private:
    static void makeEmptyFolders(const FolderData& folder, const Json::Value& folders);
    static bool writeFolder(FolderData& folder, const FileList& files);
    static bool buildUrlList(JsonFdData& list, const Json::Value& v);
    // Appends the files of the folder objects `folders` (and of their sub-folders, to any depth)
    // below `parentPath` to `files`, creating each folder.
    static void addFolders(JsonFdData& list, const std::string& parentPath, const Json::Value& folders, FileList& files);
    // Appends the record of every element of `files` in the folder `folderPath`.
    static void addFiles(JsonFdData& list, const std::string& folderPath, const Json::Value& files, FileList& out);
};

}  // namespace brannix
