/*
 * Uploads a folder's incomplete files. runStage() opens the database and builds an FdFileReader
 * and a FileLedger over the incomplete rows. It starts the progress tick with a PeriodicSave
 * through proc_writer, then runs m_fdThread threads of uploadFiles(). Each thread takes files with
 * nextFile() and posts them with postChild(), whose child signals update the folder's counters and
 * the ledger. Failures go through fail(), which keeps only the first. When all threads have ended,
 * the stage saves, closes, deletes the database if everything is complete, and maps the state to
 * an Outcome in postOutcome().
 */
#include "uploader/jobs/FolderPostJob.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/db/DbCon.h"
#include "engine/Events.h"
#include "engine/PeriodicSave.h"
#include "engine/Pool.h"
#include "uploader/jobs/ChildUploader.h"
#include "uploader/records/FolderData.h"

namespace quorel {

namespace Events = engine::Events;

using Vantor::Db::DbCon;

FolderPostJob::Outcome FolderPostJob::runStage()
{
    FolderData& fd = folder();
    // A missing folder ends the stage before the database is opened.
    if (!folderExists()) return failWith(ErrorForm::Folder, errReadFileLoc);
    DbCon con;
    if (!con.open(fd.m_pathCfg)) return failWith(ErrorForm::Folder, errReadFiles);
    m_filesRd = FdFileReader(&con, FdFileReader::Rows::Incomplete);
    // The reader and proc_writer share m_sql_mt, so reading rows and saving progress on the one
    // connection do not overlap.
    m_filesRd.m_mt = &m_sql_mt;
    // The ledger keys rows by m_sqlID and starts from the folder's file count and its already
    // completed count.
    m_files = std::make_unique<FileLedger>(
        m_filesRd, [](const std::shared_ptr<FileData>& file) { return file->m_sqlID; }, fd.m_fileCount,
        fd.m_cmpCount.load());
    // Held by the tick too: a stage that ends by an exception stops its timer only in settle().
    auto writer = std::make_shared<proc_writer>(fd.m_pathCfg, m_sql_mt, *m_files);
    // The save callback holds its own copy of the writer's shared_ptr.
    auto saves = std::make_shared<engine::PeriodicSave>(std::chrono::seconds(m_cfg->m_tmSaveProc),
                                                        [writer] { return writer->save_folder(); });

    m_progress.setBytesTotal(fd.m_lenLoc);
    m_progress.restartAt(fd.getLenSvr());
    // Each tick sends post_process and can run the periodic save.
    m_progress.start([this] { post_process(); }, saves);
    {
        // wait() returns only when every upload thread has finished, and the pool ends with this
        // block.
        engine::Pool threads(m_cfg->m_fdThread);
        for (int i = 0; i < m_cfg->m_fdThread; ++i) threads.submit([this] { uploadFiles(); });
        threads.wait();
    }
    m_progress.stop();
    // What the periodic saves have not written yet; a save that fails ends the run with 16.
    if (!fd.allComplete() && !saves->saveNow()) fail(errReadFiles, std::string(), nullptr);
    // The reader holds a pointer to `con`, so it is replaced before the connection closes.
    m_filesRd = FdFileReader();
    con.close();
    // Once every file is complete the database is no longer needed for resuming.
    if (fd.allComplete()) deleteDatabase();
    return postOutcome();
}

FolderPostJob::Outcome FolderPostJob::postOutcome()
{
    // A completed folder outranks a stop or a failure that arrived after its last file.
    if (!stopState().tip()) return Outcome::silent();
    if (folder().allComplete()) return Outcome::complete();
    if (stopState().manual()) return Outcome::stopped();
    // failWith() also sets the form to Folder for sendError.
    if (m_failed) return failWith(ErrorForm::Folder, static_cast<unsigned short>(m_failCode.load()));
    if (stopState().stopped()) return Outcome::stopped();
    return Outcome::silent();
}

// One upload thread: sends files one after the other until none is left or the folder stopped.
void FolderPostJob::uploadFiles()
{
    try {
        while (std::shared_ptr<FileData> file = nextFile()) postChild(file);
    } catch (const std::exception& e) {
        // Any exception ends this thread and, through fail(), stops the others.
        logFailure("folder upload failed:", m_file->m_pathLoc, e);
        fail(errPost, std::string(), nullptr);
    } catch (...) {
        fail(errPost, std::string(), nullptr);
    }
}

// A page of files that cannot be read, or fewer files than counted, ends the upload with 16.
std::shared_ptr<FileData> FolderPostJob::nextFile()
{
    // A stopped folder hands out no more files, so every thread's loop ends.
    if (stopState().stopped()) return nullptr;
    std::optional<std::shared_ptr<FileData>> file;
    try {
        // A read error from the ledger stops the folder with errReadFiles instead of escaping.
        file = m_files->checkOut();
    } catch (const std::exception& e) {
        logFailure("folder files not read from", m_file->m_pathCfg, e);
        fail(errReadFiles, std::string(), nullptr);
        return nullptr;
    }
    if (file) return *file;
    // ranDry() covers the ledger running out while fewer files were handed out than counted.
    if (m_files->ranDry()) fail(errReadFiles, std::string(), nullptr);
    return nullptr;
}

void FolderPostJob::postChild(const std::shared_ptr<FileData>& file)
{
    // Each child uploads with the job's config.
    file->m_cfg = m_cfg;
    // The row is copied so the completion callbacks do not read the file again.
    const int row = file->m_sqlID;
    FolderData& fd = folder();
    ChildUploader child(m_cfg, folderPtr(), file, stopState());
    // A completed child raises the folder's completed count and marks its row in the ledger.
    child.entComplete.connect([this, &fd, row] {
        fd.m_cmpCount += 1;
        m_files->complete(row);
    });
    child.entBlockComplete.connect([this, &fd, &file, row](std::uint64_t length) {
        // Each finished block adds to the folder's server count and records the file's new count
        // and fields for the next save.
        fd.m_lenSvr += static_cast<std::int64_t>(length);
        m_files->progress(row, RowProgress{file->getLenSvr(), file->fieldsToStr()});
    });
    child.entError.connect([this, &file](unsigned short code, const std::string& msg) { fail(code, msg, file); });
    child.entProcess.connect([this](std::uint64_t, std::uint64_t, std::uint64_t sent) {
        m_progress.add(static_cast<std::int64_t>(sent));
    });
    child.post();
}

void FolderPostJob::fail(unsigned short code, const std::string& msg, const std::shared_ptr<FileData>& file)
{
    // A child's failure already set the stop flag; the folder's own failures set it here.
    if (!file) stopState().halt();
    // m_errMt keeps two threads that fail at once from both recording a failure.
    std::lock_guard<std::mutex> lock(m_errMt);
    // After the first failure, or after a manual stop, later failures are dropped.
    if (m_failed || stopState().manual()) return;
    m_failed = true;
    m_failCode = code;
    m_failMsg = msg;
    // Only errOpended keeps the file, so the error event can carry its form.
    if (code == errOpended) m_failedFile = file;
}

void FolderPostJob::post_process()
{
    if (stopState().stopped()) return;
    const FolderData& fd = folder();
    // The third count is how many files have been handed out so far, 0 before the ledger exists.
    sendEvent(Events::folderPostProcess(m_file->m_id, m_progress.tick(), fd.getLenSvr(),
                                        m_files ? m_files->handedOut() : 0, fd.m_fileCount));
}

void FolderPostJob::sendComplete()
{
    const FolderData& fd = folder();
    // The final event reports completed files against all files.
    sendEvent(Events::folderPostComplete(m_file->m_id, fd.m_cmpCount.load(), fd.m_fileCount));
}

FolderPostJob::FailureDetail FolderPostJob::failureDetail() const
{
    FailureDetail detail;
    // The lock keeps the message and file consistent with a fail() that may still be running.
    std::lock_guard<std::mutex> lock(m_errMt);
    if (m_failedFile) m_failedFile->toJson(detail.file);
    detail.msg = m_failMsg;
    return detail;
}

}  // namespace quorel
