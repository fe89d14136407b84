#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <json/json.h>

#include "core/threading/SafeArray.h"
#include "core/threading/SafeUnorderMap.h"
#include "uploader/Uploader.h"
#include "uploader/database/DbFolder.h"
#include "uploader/database/FdFileReader.h"

namespace quorel {

class FolderData;

// The worker of one folder. The page drives a folder through three stages, each a fresh worker
// on a stage thread of its own: "scan_folder" walks the tree into the folder's database,
// "check_folder" hashes its files "Md5Thread" at a time, "post_folder" uploads the files not
// yet complete "FolderThread" at a time. The database is the folder's memory between stages and
// across restarts: completed files are marked there, partly sent files keep their server count.
// Every stage settles the database and leaves its task manager before its final event.
class FdUploader : public Uploader {
public:
    FdUploader(std::shared_ptr<JobRoute> route, std::weak_ptr<TaskMgr> tsk);

    void scan() override;
    void check() override;
    void post() override;

protected:
    void post_process() override;
    void md5_error(unsigned short code) override;

private:
    struct HashPass;

    FolderData& folder() const;
    std::shared_ptr<FolderData> folderPtr() const;
    // Marks the end of a stage's work before its final event.
    void endWork();
    void deleteDatabase();

    void scanStage();
    void scan_process(int count, std::int64_t len);
    // The folder-level limits: 8 (size), 7 (files and folders), 9 (one file too large).
    std::optional<BizErrorCode> folderLimit() const;
    // Restores the folder's totals from its database; false when it is missing or unreadable.
    bool readDatabase();

    void checkStage();
    void hashFiles(HashPass& pass);
    void hashNext(HashPass& pass);
    // The next file of the pass; null when none is left, the pass stopped or failed, or the
    // database could not be read (the pass then fails).
    std::shared_ptr<FileData> nextToHash(HashPass& pass);
    void hashFile(HashPass& pass, const std::shared_ptr<FileData>& file);
    // Ends the pass with the failure of `file`, or of the database when `file` is null.
    void hashFailed(HashPass& pass, const std::shared_ptr<FileData>& file);
    void storeDigests(HashPass& pass);

    void postStage();
    void uploadFiles();
    std::shared_ptr<FileData> nextFile();
    void postChild(const std::shared_ptr<FileData>& file);
    // Records the failure that stopped the folder: the first one only.
    void fail(unsigned short code, const std::string& msg, const std::shared_ptr<FileData>& file);
    void announcePostEnd();

    using Uploader::post_error;
    void post_error(unsigned short code);
    void notice_error(unsigned short code);
    void post_error_note(unsigned short code, const FileData& file);
    void post_complete_all();
    // The texts of "md5_complete" and "scan_complete"; none when the database cannot be read.
    std::optional<std::string> md5CompleteText() const;
    std::optional<std::string> scanCompleteText() const;
    // The folder's full form with `extra`, as event text; none when its database cannot be read.
    std::optional<std::string> folderText(const Json::Value& extra) const;
    // Events too large to build as JSON values go out as text.
    void sendText(const std::string& text) const;

    FdFileReader filesRd;
    std::atomic<int> filesCmp{0};
    std::list<std::shared_ptr<FileData>> files;
    std::shared_ptr<FileData> fileErr;
    SafeArray<int> filesCmpId;
    SafeUnorderMap<int, RowProgress> works;
    std::mutex db_mt;
    std::mutex m_sql_mt;
    std::mutex m_errMt;
    std::int64_t m_scanTick = 0;
};

}  // namespace quorel
