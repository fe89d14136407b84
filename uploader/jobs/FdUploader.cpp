/*
 * Runs a folder's three stages (scan, hash, upload), each queued once through queueStage behind
 * the m_working guard, so a request that comes while the worker is busy is dropped. The scan fills
 * a fresh database with FolderSeler. The hash pass reads that database's rows on a pool of threads
 * and stores digests in batches. The upload checks out files that are not yet complete from a
 * FileLedger and sends each one through a ChildUploader. Every stage returns an Outcome and sets
 * m_errorForm, and sendEnd and sendError later use both to pick the event. The stop state is
 * shared with the children, so the first failure halts the folder and only that failure is
 * recorded.
 */
#include "uploader/jobs/FdUploader.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>
#include <vector>

#include "core/db/DbCon.h"
#include "core/db/DbError.h"
#include "core/util/DateTime.h"
#include "core/util/LogText.h"
#include "core/util/UnitConvert.h"
#include "engine/Events.h"
#include "engine/PeriodicSave.h"
#include "engine/Pool.h"
#include "shell/channel/JobRoute.h"
#include "uploader/jobs/ChildMd5.h"
#include "uploader/jobs/ChildUploader.h"
#include "uploader/database/FdMd5.h"
#include "uploader/database/FolderForm.h"
#include "uploader/records/FolderData.h"
#include "uploader/jobs/FolderSeler.h"

namespace quorel {

namespace Events = engine::Events;

using Vantor::Db::DbCon;
using Vantor::Db::DbError;
using Vantor::System::DateTime;

namespace {

// Scan progress goes out at most once per this many milliseconds, measured from the last event
// sent (m_scanTick).
const std::int64_t kScanEventMs = 1000;
// Rows per page the hash pass's reader fetches from the folder's database.
const int kHashPageRows = 100;
// Digests are stored in batches, so memory stays flat for a folder of any size.
const std::size_t kDigestBatch = 1000;

// The error_code overload never throws: a missing path or any error gives false.
bool folderExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// Both the path and the exception text are clipped before they go to stderr.
void logFailure(const char* what, const std::string& path, const std::exception& e)
{
    std::cerr << what << " " << LogText::clip(path) << ": " << LogText::clip(e.what()) << std::endl;
}

}  // namespace

// The shared state of one hash pass: the row reader and the digests not yet stored, under one
// lock (the reader and the writes share the connection), and the bytes hashed in the whole folder.
struct FdUploader::HashPass {
    // Opened by hashFiles on the folder's database; the reader and storeDigests both use it, so
    // both run under `mt`.
    DbCon con;
    std::mutex mt;
    FdFileReader reader;
    // Pairs of row id and digest not yet written; they are flushed at kDigestBatch and once more
    // at the end of the pass.
    std::vector<std::pair<std::int64_t, std::string>> digests;
    // The first file whose hash failed; once set, it is kept, and no thread takes a new file.
    std::shared_ptr<FileData> failedFile;
    // Set by any read or write failure on the database; after it, no digest is stored and no file
    // is taken.
    bool dbFailed = false;
    // Its total is the folder's local length, and every ChildMd5 of the pass adds to this one
    // counter.
    engine::Progress hashed;
};

FdUploader::FdUploader(std::shared_ptr<JobRoute> route, std::weak_ptr<TaskMgr> tsk)
    : Uploader(std::move(route), std::move(tsk))
{
}

FolderData& FdUploader::folder() const
{
    // Relies on m_file holding a FolderData for this worker; nothing checks it.
    return static_cast<FolderData&>(*m_file);
}

std::shared_ptr<FolderData> FdUploader::folderPtr() const
{
    return std::static_pointer_cast<FolderData>(m_file);
}

FdUploader::Outcome FdUploader::failWith(ErrorForm form, unsigned short code)
{
    m_errorForm = form;
    return Outcome::error(code);
}

void FdUploader::deleteDatabase()
{
    // An empty path means no database was made yet, so there is nothing to remove.
    if (m_file->m_pathCfg.empty()) return;
    std::error_code ec;
    // The error is ignored: a database that is already gone is not a failure.
    std::filesystem::remove(m_file->m_pathCfg, ec);
}

bool FdUploader::readDatabase()
{
    try {
        // Restores the folder's totals; an exception is logged and turned into false.
        return DbFolder::read(folder());
    } catch (const std::exception& e) {
        logFailure("folder database not read:", m_file->m_pathCfg, e);
        return false;
    }
}

std::optional<BizErrorCode> FdUploader::folderLimit() const
{
    const FolderData& fd = folder();
    // The order decides which code is reported when several apply: total size first, then files
    // plus folders, then a single file.
    if (m_cfg->fdSizeMax(fd.m_lenLoc)) return errFdSizeMax;
    if (m_cfg->fdChildMax(fd.m_fileCount + fd.m_folderCount)) return errFdChildMax;
    // A limit of zero or less turns the per-file check off without touching the database.
    const std::int64_t fileLimit = m_cfg->fileSizeLimit();
    if (fileLimit > 0 && DbFolder::anyFileOver(fd, fileLimit)) return errFdFileMax;
    return std::nullopt;
}

// --- scan ---

void FdUploader::scan()
{
    // exchange returns the old value, so a second call while a stage is queued or running does
    // nothing.
    if (m_working.exchange(true)) return;
    queueStage(Stage::Scan, [this] { return scanStage(); });
}

FdUploader::Outcome FdUploader::scanStage()
{
    // A failure that escapes the stage is reported in the folder's own form.
    m_errorForm = ErrorForm::Folder;
    FolderData& fd = folder();
    // A new database path is made and any file already there is removed, so the scan always starts
    // from an empty database.
    fd.m_pathCfg = fd.genCfgPath();
    deleteDatabase();
    // Starts the throttle clock, so the first progress event comes no sooner than kScanEventMs
    // after the scan begins.
    m_scanTick = static_cast<std::int64_t>(DateTime::getTickCount());
    std::optional<unsigned short> limit;
    bool written = true;
    try {
        FolderSeler seler(folderPtr(), stopState().flag(), m_cfg);
        seler.entProcess.connect([this](int count, std::int64_t len) { scan_process(count, len); });
        // A limit reported here is acted on only when the scan ended stopped; otherwise
        // folderLimit checks the limits again from the database.
        seler.entError.connect([&limit](unsigned short code) { limit = code; });
        seler.sel(fd.m_pathLoc);
    } catch (const std::exception& e) {
        logFailure("folder scan not written to", fd.m_pathCfg, e);
        written = false;
    }
    // A failed write or a stop throws the partial database away. A write failure is reported
    // before a limit, and a limit before a plain stop.
    if (!written || stopState().stopped()) {
        deleteDatabase();
        if (!written) return failWith(ErrorForm::Folder, errReadFiles);
        if (limit) return failWith(ErrorForm::Folder, *limit);
        return stopOutcome();
    }
    std::optional<BizErrorCode> code;
    try {
        // folderLimit can read the database (anyFileOver), so it can throw; that becomes
        // errReadFiles.
        code = folderLimit();
    } catch (const std::exception& e) {
        logFailure("folder database not read:", fd.m_pathCfg, e);
        code = errReadFiles;
    }
    const bool exists = folderExists(fd.m_pathLoc);
    // Built while the worker still holds the folder: once it has left, the page's commands may
    // change the record.
    if (exists && !code) {
        if (std::optional<std::string> complete = scanCompleteText())
            m_completeText = std::move(*complete);
        else
            code = errReadFiles;
    }
    // A vanished folder is reported before anything else, in the Gone form; then a database that
    // cannot be read; then a limit, in the Limit form.
    if (!exists) return failWith(ErrorForm::Gone, errReadFileLoc);
    if (code == errReadFiles) return failWith(ErrorForm::Folder, errReadFiles);
    if (code) return failWith(ErrorForm::Limit, *code);
    return Outcome::complete();
}

void FdUploader::scan_process(int count, std::int64_t len)
{
    const auto now = static_cast<std::int64_t>(DateTime::getTickCount());
    // For example, with the last event at tick 1000 and now 1500, 500 < 1000, so nothing is sent;
    // at 2000 the event goes out and the clock moves to 2000.
    if (now - m_scanTick < kScanEventMs || stopState().stopped()) return;
    m_scanTick = now;
    sendEvent(Events::scanProcess(m_file->m_id, count, UnitConvert::toUnit(len)));
}

// --- hash pass ---

void FdUploader::check()
{
    // Same single-stage guard as scan().
    if (m_working.exchange(true)) return;
    queueStage(Stage::Hash, [this] { return checkStage(); });
}

FdUploader::Outcome FdUploader::checkStage()
{
    // A failure that escapes the stage is reported in the folder's own form.
    m_errorForm = ErrorForm::Folder;
    FolderData& fd = folder();
    // The folder's presence is checked before its database is read, so a removed folder gets the
    // Gone form.
    if (!folderExists(fd.m_pathLoc)) return failWith(ErrorForm::Gone, errReadFileLoc);
    std::optional<BizErrorCode> limit;
    // readDatabase also restores m_lenLoc, which folderLimit and the progress total below depend
    // on.
    bool readable = readDatabase();
    if (readable) {
        try {
            limit = folderLimit();
        } catch (const std::exception& e) {
            logFailure("folder database not read:", fd.m_pathCfg, e);
            readable = false;
        }
    }
    // A limit can only be set when the database was read, so checking it first loses no read
    // failure.
    if (limit) return failWith(ErrorForm::Limit, *limit);
    if (!readable) return failWith(ErrorForm::Folder, errReadFiles);
    HashPass pass;
    pass.hashed.setBytesTotal(fd.m_lenLoc);
    hashFiles(pass);
    // Built while the worker still holds the folder, as the scan's "scan_complete".
    if (!pass.dbFailed && !pass.failedFile && !stopState().stopped()) {
        if (std::optional<std::string> complete = md5CompleteText())
            m_completeText = std::move(*complete);
        else
            pass.dbFailed = true;
    }
    // A database failure is reported before a failed file, and a failed file before a stop.
    if (pass.dbFailed) return failWith(ErrorForm::Folder, errReadFiles);
    if (pass.failedFile) {
        m_hashFailed = pass.failedFile;
        return failWith(ErrorForm::HashedFile, errOpended);
    }
    if (stopState().stopped()) return stopOutcome();
    return Outcome::complete();
}

// Hashes "Md5Thread" files at a time; every hash has ended before this returns.
void FdUploader::hashFiles(HashPass& pass)
{
    // The pass uses its own connection to the folder's database.
    if (!pass.con.open(m_file->m_pathCfg)) {
        pass.dbFailed = true;
        return;
    }
    // Reads every file row, kHashPageRows at a time.
    pass.reader = FdFileReader(&pass.con, FdFileReader::Rows::All, kHashPageRows);
    {
        // m_md5Thread workers each run hashNext, and each keeps taking files until the pass has
        // none left or has ended.
        engine::Pool threads(m_cfg->m_md5Thread);
        for (int i = 0; i < m_cfg->m_md5Thread; ++i) threads.submit([this, &pass] { hashNext(pass); });
        threads.wait();
    }
    // storeDigests expects the lock; this flush writes the last batch, which holds fewer than
    // kDigestBatch digests.
    std::lock_guard<std::mutex> lock(pass.mt);
    storeDigests(pass);
}

// One hash thread: takes the next file until none is left, the pass stopped or a file failed.
// Whatever escapes ends the pass as its other failures do: the file being hashed failed, or,
// between files, the database.
void FdUploader::hashNext(HashPass& pass)
{
    // Reset after each file, so an exception thrown between files (in nextToHash) reaches
    // hashFailed with null, which counts as a database failure.
    std::shared_ptr<FileData> hashing;
    try {
        while ((hashing = nextToHash(pass))) {
            hashFile(pass, hashing);
            hashing.reset();
        }
    } catch (const std::exception& e) {
        logFailure("folder hash failed:", m_file->m_pathLoc, e);
        hashFailed(pass, hashing);
    } catch (...) {
        hashFailed(pass, hashing);
    }
}

std::shared_ptr<FileData> FdUploader::nextToHash(HashPass& pass)
{
    std::lock_guard<std::mutex> lock(pass.mt);
    // Checked under the lock, so once one thread has failed, every other thread stops at its next
    // file.
    if (stopState().stopped() || pass.dbFailed || pass.failedFile) return nullptr;
    try {
        return pass.reader.next();
    } catch (const std::exception& e) {
        logFailure("folder files not read from", m_file->m_pathCfg, e);
        pass.dbFailed = true;
        return nullptr;
    }
}

void FdUploader::hashFile(HashPass& pass, const std::shared_ptr<FileData>& file)
{
    // The child shares the folder's stop flag and the pass's byte counter.
    ChildMd5 child(file, folderPtr(), m_route, m_cfg, stopState().flag(), pass.hashed);
    // Each digest is added under the lock with its row id, and the call that brings the batch up
    // to kDigestBatch also writes it, so memory stays bounded.
    child.entComplete.connect([this, &pass, &file](const std::string& digest) {
        std::lock_guard<std::mutex> lock(pass.mt);
        pass.digests.emplace_back(file->m_sqlID, digest);
        if (pass.digests.size() >= kDigestBatch) storeDigests(pass);
    });
    child.entError.connect([this, &pass, &file] { hashFailed(pass, file); });
    child.scan();
}

void FdUploader::hashFailed(HashPass& pass, const std::shared_ptr<FileData>& file)
{
    std::lock_guard<std::mutex> lock(pass.mt);
    // A null file stands for the database; among files, only the first failure is kept.
    if (!file)
        pass.dbFailed = true;
    else if (!pass.failedFile)
        pass.failedFile = file;
}

// Called with the pass's lock held.
void FdUploader::storeDigests(HashPass& pass)
{
    // After a database failure, no more writes are tried and the pending digests stay unwritten.
    if (pass.digests.empty() || pass.dbFailed) return;
    try {
        FdMd5(&pass.con).update(pass.digests);
        // Cleared only after a successful write, so a failed batch is never half dropped.
        pass.digests.clear();
    } catch (const std::exception& e) {
        logFailure("folder digests not stored to", m_file->m_pathCfg, e);
        pass.dbFailed = true;
    }
}

// --- upload ---

void FdUploader::post()
{
    if (m_working.exchange(true)) return;
    // Clears the previous run's failure before the new upload is queued.
    errors = false;
    errCode = 0;
    errMsg.clear();
    queueStage(Stage::Post, [this] { return postStage(); });
}

FdUploader::Outcome FdUploader::postStage()
{
    // A failure that escapes the stage is reported in the folder's own form.
    m_errorForm = ErrorForm::Folder;
    FolderData& fd = folder();
    // Unlike the hash stage, a missing folder here is reported in the Folder form.
    if (!folderExists(fd.m_pathLoc)) return failWith(ErrorForm::Folder, errReadFileLoc);
    DbCon con;
    if (!con.open(fd.m_pathCfg)) return failWith(ErrorForm::Folder, errReadFiles);
    // Only files not yet complete are read. The reader and proc_writer share m_sql_mt on this
    // connection.
    filesRd = FdFileReader(&con, FdFileReader::Rows::Incomplete);
    filesRd.m_mt = &m_sql_mt;
    // The ledger keys files by m_sqlID and starts from the folder's file count and its completed
    // count.
    m_files = std::make_unique<FileLedger>(filesRd, [](const std::shared_ptr<FileData>& file) { return file->m_sqlID; },
                                           fd.m_fileCount, fd.m_cmpCount.load());
    // Held by the tick too: a stage that ends by an exception stops its timer only in settle().
    auto writer = std::make_shared<proc_writer>(fd.m_pathCfg, m_sql_mt, *m_files);
    // Every m_tmSaveProc seconds, a tick calls save_folder; the ticks come from the progress timer
    // below.
    auto saves = std::make_shared<engine::PeriodicSave>(std::chrono::seconds(m_cfg->m_tmSaveProc),
                                                        [writer] { return writer->save_folder(); });

    m_progress.setBytesTotal(fd.m_lenLoc);
    // Progress restarts at the bytes the server already confirmed, so a resumed upload counts from
    // there and not from zero.
    m_progress.restartAt(fd.getLenSvr());
    // Each timer period sends the progress event and then gives the periodic save its tick.
    m_progress.start([this, saves] {
        post_process();
        saves->tick();
    });
    {
        // m_fdThread threads each run uploadFiles until files run out or the folder stops.
        engine::Pool threads(m_cfg->m_fdThread);
        for (int i = 0; i < m_cfg->m_fdThread; ++i) threads.submit([this] { uploadFiles(); });
        threads.wait();
    }
    m_progress.stop();
    // What the periodic saves have not written yet; a save that fails ends the run with 16.
    if (!fd.allComplete() && !saves->saveNow()) fail(errReadFiles, std::string(), nullptr);
    // The reader points at `con`, so it is replaced before the connection closes.
    filesRd = FdFileReader();
    con.close();
    if (fd.allComplete()) deleteDatabase();
    return postOutcome();
}

FdUploader::Outcome FdUploader::postOutcome()
{
    // Nothing is sent when tip() is false. Otherwise a complete folder wins over a manual stop, a
    // manual stop over an error, and an error over any other stop.
    if (!stopState().tip()) return Outcome::silent();
    if (folder().allComplete()) return Outcome::complete();
    if (stopState().manual()) return Outcome::stopped();
    if (errors) return failWith(ErrorForm::Folder, static_cast<unsigned short>(errCode.load()));
    if (stopState().stopped()) return Outcome::stopped();
    return Outcome::silent();
}

// One upload thread: sends files one after the other until none is left or the folder stopped.
void FdUploader::uploadFiles()
{
    // An exception ends this thread and fails the folder with errPost, which halts the other
    // threads too.
    try {
        while (std::shared_ptr<FileData> file = nextFile()) postChild(file);
    } catch (const std::exception& e) {
        logFailure("folder upload failed:", m_file->m_pathLoc, e);
        fail(errPost, std::string(), nullptr);
    } catch (...) {
        fail(errPost, std::string(), nullptr);
    }
}

// A page of files that cannot be read, or fewer files than counted, ends the upload with 16.
std::shared_ptr<FileData> FdUploader::nextFile()
{
    // The stop is checked before each checkout, so a stopped folder hands out no more files.
    if (stopState().stopped()) return nullptr;
    std::optional<std::shared_ptr<FileData>> file;
    try {
        file = m_files->checkOut();
    } catch (const std::exception& e) {
        logFailure("folder files not read from", m_file->m_pathCfg, e);
        fail(errReadFiles, std::string(), nullptr);
        return nullptr;
    }
    if (file) return *file;
    // An empty checkout with ranDry means the database had fewer rows than the folder counted.
    if (m_files->ranDry()) fail(errReadFiles, std::string(), nullptr);
    return nullptr;
}

void FdUploader::postChild(const std::shared_ptr<FileData>& file)
{
    file->m_cfg = m_cfg;
    // The row id is copied into the callbacks below.
    const int row = file->m_sqlID;
    FolderData& fd = folder();
    ChildUploader child(m_cfg, folderPtr(), file, stopState());
    // A finished file raises the folder's completed count and is marked complete in the ledger.
    child.entComplete.connect([this, &fd, row] {
        fd.m_cmpCount += 1;
        m_files->complete(row);
    });
    child.entBlockComplete.connect([this, &fd, &file, row](std::uint64_t length) {
        // Each accepted block adds to the folder's server count, and the file's own server count
        // and fields are recorded as that row's progress.
        fd.m_lenSvr += static_cast<std::int64_t>(length);
        m_files->progress(row, RowProgress{file->getLenSvr(), file->fieldsToStr()});
    });
    child.entError.connect([this, &file](unsigned short code, const std::string& msg) { fail(code, msg, file); });
    // Only the bytes sent since the last report feed the folder's progress.
    child.entProcess.connect([this](std::uint64_t, std::uint64_t, std::uint64_t sent) {
        m_progress.add(static_cast<std::int64_t>(sent));
    });
    child.post();
}

void FdUploader::fail(unsigned short code, const std::string& msg, const std::shared_ptr<FileData>& file)
{
    // A child's failure already set the stop flag; the folder's own failures set it here.
    if (!file) stopState().halt();
    std::lock_guard<std::mutex> lock(m_errMt);
    // Only the first failure is recorded, and a manual stop suppresses all of them.
    if (errors || stopState().manual()) return;
    errors = true;
    errCode = code;
    errMsg = msg;
    // Only an errOpended failure keeps its file for the error event.
    if (code == errOpended) fileErr = file;
}

// --- events ---

// A complete scan or hash sends the folder's form, a complete upload its counts; every stop
// ends with "post_stoped".
void FdUploader::sendEnd(const Outcome& outcome)
{
    switch (outcome.ending) {
    case Ending::Complete:
        // A finished upload sends its counts; a finished scan or hash sends the text built during
        // its stage.
        if (stage() == Stage::Post)
            post_complete_all();
        else
            sendText(m_completeText);
        break;
    case Ending::Error:
        sendError(outcome.code);
        break;
    case Ending::Stopped:
        post_stoped();
        break;
    case Ending::Silent:
        break;
    }
}

void FdUploader::sendError(unsigned short code)
{
    // The form is the one set by the stage's last failWith, or Folder when a failure escaped the
    // stage.
    switch (m_errorForm) {
    case ErrorForm::Folder:
        post_error(code);
        break;
    case ErrorForm::Limit:
        notice_error(code);
        break;
    case ErrorForm::HashedFile:
        post_error_note(code, *m_hashFailed);
        break;
    case ErrorForm::Gone:
        md5_error(code);
        break;
    }
}

void FdUploader::post_process()
{
    // No progress event goes out after a stop.
    if (stopState().stopped()) return;
    const FolderData& fd = folder();
    // m_files is null before the upload stage has built it, so zero files are reported as handed
    // out.
    sendEvent(Events::folderPostProcess(m_file->m_id, speedTick(), fd.getLenSvr(), m_files ? m_files->handedOut() : 0, fd.m_fileCount));
}

void FdUploader::post_error(unsigned short code)
{
    Json::Value file(Json::objectValue);
    std::string msg;
    {
        // Copied under m_errMt, so the event cannot race a concurrent fail().
        std::lock_guard<std::mutex> lock(m_errMt);
        if (fileErr) fileErr->toJson(file);
        msg = errMsg;
    }
    sendEvent(Events::postError(m_file->m_id, code, msg, file));
}

void FdUploader::notice_error(unsigned short code)
{
    sendEvent(Events::postError(m_file->m_id, code, std::nullopt));
}

void FdUploader::post_error_note(unsigned short code, const FileData& file)
{
    Json::Value members(Json::objectValue);
    file.toJson(members);
    sendEvent(Events::postError(m_file->m_id, code, std::nullopt, members));
}

// A folder gone at check time: the event carries no code.
void FdUploader::md5_error(unsigned short)
{
    sendEvent(Events::md5Error(m_file->m_id, std::nullopt));
}

void FdUploader::post_complete_all()
{
    const FolderData& fd = folder();
    sendEvent(Events::folderPostComplete(m_file->m_id, fd.m_cmpCount.load(), fd.m_fileCount));
}

std::optional<std::string> FdUploader::md5CompleteText() const
{
    // The md5 form carries no extra members.
    std::optional<std::string> data = folderText(Json::Value(Json::objectValue));
    if (!data) return std::nullopt;
    data->pop_back();  // the line feed ends the event, not its "data"
    return Events::folderMd5CompleteText(m_file->m_id, *data);
}

std::optional<std::string> FdUploader::scanCompleteText() const
{
    return folderText(Events::scanCompleteHead());
}

std::optional<std::string> FdUploader::folderText(const Json::Value& extra) const
{
    try {
        // FolderForm reads the database; an exception is logged and gives no text.
        return FolderForm(folder()).toJsonText(extra);
    } catch (const std::exception& e) {
        logFailure("folder database not read:", m_file->m_pathCfg, e);
        return std::nullopt;
    }
}

void FdUploader::sendText(const std::string& text) const
{
    // Without a route, the text is dropped.
    if (m_route) m_route->send_msg(text);
}

}  // namespace quorel
