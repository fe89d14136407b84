#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <json/json.h>

#include "uploader/database/DbFolder.h"
#include "uploader/database/FdFileReader.h"
#include "uploader/jobs/Uploader.h"
#include "uploader/jobs/proc_writer.h"

namespace quorel {

class FolderData;

// The worker of one folder. The page drives a folder through three stages, each a fresh worker
// on a stage thread of its own: "scan_folder" walks the tree into the folder's database,
// "check_folder" hashes its files "Md5Thread" at a time, "post_folder" uploads the files not
// yet complete "FolderThread" at a time. The database is the folder's memory between stages and
// across restarts: completed files are marked there, partly sent files keep their server count.
// Every stage puts the database in order before it returns, so before the worker leaves its task
// manager and sends its final event.
class FdUploader : public Uploader {
public:
    FdUploader(std::shared_ptr<JobRoute> route, std::weak_ptr<TaskMgr> tsk);

    void scan() override;
    void check() override;
    void post() override;

protected:
    void post_process() override;
    void md5_error(unsigned short code) override;
    // A folder's stages put its database in order themselves; the upload's tick ends here too
    // when a failure escaped the stage.
    void settle(const Outcome&) override { m_progress.stop(); }
    void sendEnd(const Outcome& outcome) override;

private:
    struct HashPass;
    // The members of a stage's error event: "post_error" with the failed file and the message,
    // "post_error" with the code alone (a limit), "post_error" with the form of the file whose
    // hash failed, or "md5_error" alone (the folder is gone).
    enum class ErrorForm { Folder, Limit, HashedFile, Gone };

    FolderData& folder() const;
    std::shared_ptr<FolderData> folderPtr() const;
    void deleteDatabase();
    // Ends the stage with `code`, told to the page in `form`.
    Outcome failWith(ErrorForm form, unsigned short code);
    void sendError(unsigned short code);

    Outcome scanStage();
    void scan_process(int count, std::int64_t len);
    // The folder-level limits: 8 (size), 7 (files and folders), 9 (one file too large).
    std::optional<BizErrorCode> folderLimit() const;
    // Restores the folder's totals from its database; false when it is missing or unreadable.
    bool readDatabase();

    Outcome checkStage();
    void hashFiles(HashPass& pass);
    void hashNext(HashPass& pass);
    // The next file of the pass; null when none is left, the pass stopped or failed, or the
    // database could not be read (the pass then fails).
    std::shared_ptr<FileData> nextToHash(HashPass& pass);
    void hashFile(HashPass& pass, const std::shared_ptr<FileData>& file);
    // Ends the pass with the failure of `file`, or of the database when `file` is null.
    void hashFailed(HashPass& pass, const std::shared_ptr<FileData>& file);
    void storeDigests(HashPass& pass);

    Outcome postStage();
    void uploadFiles();
    std::shared_ptr<FileData> nextFile();
    void postChild(const std::shared_ptr<FileData>& file);
    // Records the failure that stopped the folder: the first one only.
    void fail(unsigned short code, const std::string& msg, const std::shared_ptr<FileData>& file);
    // How the upload of the files ends for the page.
    Outcome postOutcome();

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
    // The files of the running upload, read from `filesRd`.
    std::unique_ptr<FileLedger> m_files;
    std::shared_ptr<FileData> fileErr;
    std::mutex m_sql_mt;
    std::mutex m_errMt;
    std::int64_t m_scanTick = 0;
    // "scan_complete" or "md5_complete", built while the worker still held the folder.
    std::string m_completeText;
    ErrorForm m_errorForm = ErrorForm::Folder;
    // The file whose hash ended the hash pass.
    std::shared_ptr<FileData> m_hashFailed;
};

}  // namespace quorel
