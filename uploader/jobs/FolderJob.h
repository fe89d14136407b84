#pragma once

#include <memory>
#include <optional>
#include <string>

#include <json/json.h>

#include "uploader/BizErrorCode.h"
#include "uploader/jobs/UploadJob.h"

namespace quorel {

class FolderData;
class FolderFormFiles;

// What the three stage jobs of a folder share. The page drives a folder through three stages,
// each a job of its own: "scan_folder" (FolderScanJob), "check_folder" (FolderHashJob),
// "post_folder" (FolderPostJob). The folder's database is its memory between stages and across
// restarts: completed files are marked there, partly sent files keep their server count. Every
// stage puts the database in order before it returns, so before the job leaves its task manager
// and sends its final event. Here: the folder record and its database, the folder-level limits,
// and the stage's final event in the form the stage chose.
class FolderJob : public UploadJob {
public:
    FolderJob(std::shared_ptr<JobRoute> route, std::weak_ptr<TaskMgr> tsk, std::shared_ptr<FolderData> folder);

    // Queues the stage; a job runs its stage once.
    void start() final;

protected:
    // The members of a stage's error event: "post_error" with the failed file and the message,
    // "post_error" with the code alone (a limit), "post_error" with the form of the file whose
    // hash failed, or "md5_error" alone (the folder is gone).
    enum class ErrorForm { Folder, Limit, HashedFile, Gone };
    // What the folder form of "post_error" carries besides its code.
    struct FailureDetail {
        std::string msg;
        Json::Value file{Json::objectValue};
    };

    // The stage's work, on the stage thread; what escapes it is reported in the folder's form.
    virtual Outcome runStage() = 0;
    // The failed file and message of the folder form; none unless the stage recorded a failure.
    virtual FailureDetail failureDetail() const { return {}; }

    FolderData& folder() const;
    std::shared_ptr<FolderData> folderPtr() const;
    // True while the folder's path is a directory.
    bool folderExists() const;
    void deleteDatabase();
    // Restores the folder's totals from its database; false when it is missing or unreadable.
    bool readDatabase();
    // Whether the files' sizes are still to be checked against the per-file limit: a walk that
    // went to its end has checked each file as it found it.
    enum class FileSizes { Unchecked, Checked };
    // The folder-level limits: 8 (size), 7 (files and folders), 9 (one file too large).
    std::optional<BizErrorCode> folderLimit(FileSizes sizes = FileSizes::Unchecked) const;
    // Ends the stage with `code`, told to the page in `form`.
    Outcome failWith(ErrorForm form, unsigned short code);
    // Ends the stage with `code` in the form of `file`, whose hash failed.
    Outcome failOnHash(unsigned short code, std::shared_ptr<FileData> file);
    // The folder's full form with `extra`, as event text; none when its database cannot be read.
    // With `files`, the form takes its files from there (their text moves into the form's)
    // instead of from the database.
    std::optional<std::string> folderText(const Json::Value& extra, FolderFormFiles* files = nullptr) const;
    // Events too large to build as JSON values go out as text.
    void sendText(std::string text) const;
    // Logs a failure of the folder's database or files.
    static void logFailure(const char* what, const std::string& path, const std::exception& e);

private:
    void sendError(unsigned short code) override;
    void post_error(unsigned short code);
    void notice_error(unsigned short code);
    void post_error_note(unsigned short code, const FileData& file);
    // A folder gone: "md5_error" without a code.
    void md5_error_gone();

    ErrorForm m_errorForm = ErrorForm::Folder;
    // The file whose hash ended the hash pass.
    std::shared_ptr<FileData> m_hashFailed;
};

}  // namespace quorel
