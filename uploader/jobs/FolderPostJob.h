#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "engine/Progress.h"
#include "uploader/database/FdFileReader.h"
#include "uploader/jobs/FolderJob.h"
#include "uploader/jobs/proc_writer.h"

namespace quorel {

// A folder's third stage ("post_folder"): uploads the files its database does not mark complete,
// "FolderThread" at a time, saves their progress there periodically and at the end, and ends with
// the folder's counts ("post_complete"). The database goes once every file is complete. The first
// failure stops the whole folder and is the one reported.
class FolderPostJob : public FolderJob {
public:
    using FolderJob::FolderJob;

private:
    Outcome runStage() override;
    void uploadFiles();
    std::shared_ptr<FileData> nextFile();
    void postChild(const std::shared_ptr<FileData>& file);
    // Records the failure that stopped the folder: the first one only.
    void fail(unsigned short code, const std::string& msg, const std::shared_ptr<FileData>& file);
    // How the upload of the files ends for the page.
    Outcome postOutcome();
    // The upload's tick ends here too when a failure escaped the stage.
    void settle(const Outcome&) override { m_progress.stop(); }

    void sendComplete() override;
    FailureDetail failureDetail() const override;
    void post_process();

    FdFileReader m_filesRd;
    // The files of the running upload, read from `m_filesRd`.
    std::unique_ptr<FileLedger> m_files;
    std::mutex m_sql_mt;
    // The first failure: its code, message and (for a file that cannot be opened) its file.
    mutable std::mutex m_errMt;
    std::atomic<bool> m_failed{false};
    std::atomic<unsigned> m_failCode{0};
    std::string m_failMsg;
    std::shared_ptr<FileData> m_failedFile;
    // Bytes sent against the folder's size.
    engine::Progress m_progress{engine::Progress::Overrun::OneSecond};
};

}  // namespace quorel
