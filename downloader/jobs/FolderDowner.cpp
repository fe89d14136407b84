/*
 * Downloads a folder item. run() takes the prepare stage, then fetchFiles opens the folder
 * database and reads its counts. It builds a ledger of files paged from that database and starts a
 * tick that reports progress and saves periodically. A pool of file threads then pulls tasks from
 * nextFile. Each task runs one FileRun and records the file's end through fileComplete or
 * fileError. endRun either deletes every block database once all files are complete, or saves and
 * returns how the run stopped. summary builds the JSON carried by the final events.
 */
#include "downloader/jobs/FolderDowner.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/db/DbCon.h"
#include "core/encoding/Encoder.h"
#include "core/util/LogText.h"
#include "core/util/UnitConvert.h"
#include "downloader/ErrorCode.h"
#include "downloader/database/ItemStore.h"
#include "downloader/records/FileData.h"
#include "downloader/records/FolderData.h"
#include "engine/Events.h"
#include "engine/PeriodicSave.h"
#include "engine/Pool.h"
#include "shell/channel/JobRoute.h"

namespace brannix {

namespace Events = engine::Events;

using Vantor::Db::DbCon;

namespace {

// Codes counted as network failures in the error summary's netCount.
bool isNetCode(int code)
{
    switch (code) {
    case errPost:
    case errRecv:
    case errUrlEmpty:
    case errQueryFailure:
    case errConnectSvr:
    case errUrlNotFount:
    case errSvrError:
    case errLenSvrUnMatch:
        return true;
    default:
        return false;
    }
}

// An empty path is skipped, and any failure, including a missing file, is ignored.
void removeFile(const std::string& path)
{
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove(path, ignored);
}

}  // namespace

FolderDowner::~FolderDowner() = default;

FolderData& FolderDowner::folder() const
{
    // The job's item is always a folder here, so the cast relies on m_file holding a FolderData.
    return static_cast<FolderData&>(*m_file);
}

FolderDowner::Outcome FolderDowner::run()
{
    if (const std::optional<Outcome> end = prepare()) return *end;
    return fetchFiles();
}

FolderDowner::Outcome FolderDowner::fetchFiles()
{
    FolderData& fd = folder();
    std::error_code ignored;
    if (!std::filesystem::exists(fd.m_pathDB, ignored)) return Outcome::error(errDbEmpty);
    DbCon con;
    if (!ItemStore::open(fd, con, false)) return Outcome::error(errReadCfg);
    DbFolder db(&con);
    if (!readCounts(db)) return Outcome::error(errReadCfg);

    // The reader pages files from this run's connection under mt_sql, the same lock the saves
    // take, and it uses the folder's configuration.
    fileRd.m_con = &con;
    fileRd.max_id = -1;
    fileRd.m_mt = &mt_sql;
    fileRd.m_cfg = fd.configPtr();
    // The ledger starts with m_cmpCount files already done, repeats included, out of m_fileCount.
    m_files = std::make_unique<FileLedger>(fileRd, [](const std::shared_ptr<FileData>& file) { return file->m_idSql; },
                                           fd.m_fileCount, fd.m_cmpCount.load());

    // Progress resumes from the bytes the folder database already counted, against the server size
    // of the whole folder.
    m_progress.restartAt(fd.getLenLoc());
    m_progress.setBytesTotal(fd.m_lenSvr);
    startTicks();
    runFiles();
    m_progress.stop();
    const Outcome outcome = endRun(db);
    // The reader points at the local connection, so it is detached before that connection closes.
    fileRd.m_con = nullptr;
    con.close();
    // The folder database goes only on a complete run, after its connection is closed.
    if (outcome.ending == Ending::Complete) removeFile(fd.m_pathDB);
    return outcome;
}

bool FolderDowner::readCounts(DbFolder& db)
{
    FolderData& fd = folder();
    if (!db.read(fd)) return false;
    const std::optional<int> rows = db.fileCount();
    const std::optional<int> repeats = db.repeatCount();
    const std::optional<int> empties = db.emptyCount();
    if (!rows || !repeats || !empties) return false;
    fd.m_fileCount = *rows;
    repeatCount = *repeats;
    emptyCount = *empties;
    // Only told to the page: a database that no naming pass has seen renamed nothing.
    renameCount = db.renameCount().value_or(0);
    // Repeated rows are never fetched: they count as done.
    fd.m_cmpCount += repeatCount;
    return true;
}

void FolderDowner::startTicks()
{
    // Each tick sends down_process. The PeriodicSave calls saveProgress every m_tmSaveProc
    // seconds.
    m_progress.start([this] { down_process(); },
                     std::make_shared<engine::PeriodicSave>(std::chrono::seconds(folder().config().m_tmSaveProc),
                                                            [this] { return saveProgress(); }));
}

void FolderDowner::runFiles()
{
    // A failure while handing out files stops the files under way too.
    engine::Pool pool(folder().config().m_threadChild, [this] { stopState().halt(); });
    pool.drive([this] { return nextFile(); });
}

engine::Pool::Task FolderDowner::nextFile()
{
    // db_mt serializes checkOut, which may page more rows from the database.
    std::lock_guard<std::mutex> lock(db_mt);
    if (stopState().stopped()) return nullptr;
    std::optional<std::shared_ptr<FileData>> file;
    try {
        file = m_files->checkOut();
    } catch (const std::exception& e) {
        std::cerr << "folder " << LogText::clip(m_file->m_id) << ": cannot read its files from its database ("
                  << LogText::clip(e.what()) << ")" << std::endl;
        // A null file marks a failure of the folder itself, which always halts the folder.
        fileError(nullptr, errReadCfg);
        return nullptr;
    }
    if (!file) return nullptr;
    (*file)->m_downloadFolder = m_file->m_downloadFolder;
    // The task holds its own shared_ptr, so the file lives as long as its task.
    return [this, file = *file] { fileTask(file); };
}

void FolderDowner::fileTask(const std::shared_ptr<FileData>& file)
{
    Outcome outcome;
    try {
        outcome = fetchFile(file);
    } catch (const std::exception& e) {
        std::cerr << "folder file " << LogText::clip(file->m_id) << " failed: " << LogText::clip(e.what()) << std::endl;
        // An exception ends the file as an error. failureCode picks its code, and anything that is
        // not a std::exception becomes errPost. A Stopped outcome records nothing.
        outcome = Outcome::error(failureCode(e));
    } catch (...) {
        outcome = Outcome::error(errPost);
    }
    // Recording the end has a guard of its own, so one file's bookkeeping failure leaves the other
    // file threads running.
    try {
        if (outcome.ending == Ending::Complete) {
            fileComplete(file);
        } else if (outcome.ending == Ending::Error) {
            fileError(file, outcome.code);
        }
    } catch (const std::exception& e) {
        // The folder could not take the file's end: logged, and the folder's run goes on.
        std::cerr << "folder file " << LogText::clip(file->m_id) << ": its end was not recorded: " << LogText::clip(e.what())
                  << std::endl;
    }
}

// The run ends (its tick, its digest, the target) before the folder records the file's end.
FolderDowner::Outcome FolderDowner::fetchFile(const std::shared_ptr<FileData>& file)
{
    FileRun run(file, fileOptions());
    // The checks come first. A zero-length file needs no block database, and when fetch yields
    // nothing the run explains why through unfinished.
    if (const unsigned short code = fileRefusal(*file, run)) return Outcome::error(code);
    if (file->m_lenSvr == 0) return run.completeEmpty();
    if (!openFileDatabase(*file)) return Outcome::error(errReadCfg);
    if (const std::optional<Outcome> end = run.fetch()) return *end;
    return run.unfinished();
}

FileRun::Options FolderDowner::fileOptions()
{
    FileRun::Options options;
    options.stop = stopState().flag();
    options.stopOnBlockError = false;
    options.keepDatabase = true;
    options.onReceived = [this](std::int64_t n) {
        // Block bytes add straight into the folder's own byte count and its progress.
        m_file->m_lenLoc += n;
        m_progress.add(n);
    };
    return options;
}

unsigned short FolderDowner::fileRefusal(const FileData& file, const FileRun& run) const
{
    // Checks run in this order and the first that matches wins. The disk check comes last, after
    // the target folder exists.
    if (file.config().fileSizeMax(file.m_lenSvr)) return errChildSizeMax;
    if (!file.m_queried) return errQueryFailure;
    if (file.m_existed) return errSameFile;
    if (file.m_nameLoc.empty() || file.m_pathLoc.empty()) return errNameEmpty;
    if (const std::optional<ErrorCode> refused = file.makeTargetFolder()) return *refused;
    if (run.isDiskFull()) return errDiskFull;
    return 0;
}

bool FolderDowner::openFileDatabase(FileData& file)
{
    // These are the bytes the folder database credited to this file, before its own database is
    // read.
    const std::int64_t counted = file.getLenLoc();
    std::error_code ignored;
    if (std::filesystem::exists(file.m_pathDB, ignored)) {
        if (ItemStore::loadFile(file)) {
            recount(counted, file.getLenLoc());
            return true;
        }
        // A database that belongs to another item is left in place, and the file fails.
        if (file.m_dbOtherItem) return false;
        // Unreadable (made without syncs and torn by a power cut): nothing in it can be trusted,
        // so the file starts again from its folder's row.
        std::cerr << "folder file " << LogText::clip(file.m_id) << ": its block database cannot be read, starting the file again"
                  << std::endl;
        std::filesystem::remove(file.m_pathDB, ignored);
    }
    // A new database starts at zero bytes, so every byte the folder credited to the file is taken
    // back.
    file.m_lenLoc = 0;
    if (!ItemStore::create(file, Vantor::Db::DbTransaction::Sync::Off)) return false;
    recount(counted, 0);
    return true;
}

// The bytes the folder database counted for the file give way to those of its block database.
void FolderDowner::recount(std::int64_t counted, std::int64_t len)
{
    // For example, with 400 bytes counted and 1000 found, 600 are added. With 400 counted and a
    // fresh database, 400 are subtracted.
    m_file->m_lenLoc += len - counted;
    m_progress.add(len - counted);
}

void FolderDowner::fileComplete(const std::shared_ptr<FileData>& file)
{
    ++folder().m_cmpCount;
    if (file->m_lenSvr == 0) ++emptyCount;
    // The ledger lists the file as completed until the next save writes it.
    m_files->complete(file->m_idSql);
}

// `file` is null for a failure of the folder's own database.
void FolderDowner::fileError(const std::shared_ptr<FileData>& file, unsigned short code)
{
    // m_errMt keeps the stop check, the recorded failure and the halt together when file threads
    // fail at once.
    std::lock_guard<std::mutex> lock(m_errMt);
    // The files that a stopping folder ends fail too; only the failure that stopped it counts.
    if (stopState().stopped()) return;
    if (file) {
        file->m_errCode = code;
        fileErrs.append(file);
    }
    errors = true;
    errCode = code;
    // With m_igoChildErr set, failed files are listed and the folder goes on. Without it, the
    // first failure halts the folder.
    if (!file || !folder().config().m_igoChildErr) stopState().halt();
}

FolderDowner::Outcome FolderDowner::unfinished() const
{
    // A counted failure wins over a stop. With neither, files are missing with none left to hand
    // out.
    if (errors) return Outcome::error(static_cast<unsigned short>(errCode.load()));
    if (stopState().stopped()) return Outcome::stopped();
    return Outcome::error(errReadCfg);
}

bool FolderDowner::saveProgress()
{
    // Each save opens its own connection, and mt_sql keeps it apart from the paging of files.
    std::lock_guard<std::mutex> lock(mt_sql);
    DbCon con;
    if (!ItemStore::open(*m_file, con, false)) return false;
    DbFolder db(&con);
    return saveState(db);
}

bool FolderDowner::saveState(DbFolder& db)
{
    if (!m_files) return false;
    // The snapshot holds the files completed since the last save and the files still running with
    // their current bytes.
    const FileLedger::Snapshot taken = m_files->snapshot();
    std::vector<int> ids;
    for (const std::shared_ptr<FileData>& file : taken.completed) ids.push_back(file->m_idSql);
    std::vector<DbFolder::RowBytes> running;
    for (const FileLedger::Out& out : taken.out) running.emplace_back(out.work->m_idSql, out.work->getLenLoc());
    if (!db.save(ids, running)) {
        std::cerr << "folder " << LogText::clip(m_file->m_id) << ": progress not saved this time ("
                  << LogText::clip(db.m_con->errorText()) << ")" << std::endl;
        return false;
    }
    // Block databases are deleted only after the save succeeded. A crash before that point still
    // finds them complete.
    for (const std::shared_ptr<FileData>& file : taken.completed) removeFile(file->m_pathDB);
    // Only the completions this save wrote leave the ledger's list, so later ones stay for the
    // next save.
    m_files->saved(taken.completed.size());
    return true;
}

FolderDowner::Outcome FolderDowner::endRun(DbFolder& db)
{
    FolderData& fd = folder();
    if (fd.allComplete()) {
        // Every file's block database goes, also one kept by a file that was recorded complete
        // just before a crash (the run that recorded it did not live to delete it).
        DbFileReader rows(db.m_con);
        rows.m_cfg = fd.configPtr();
        rows.each([](const std::shared_ptr<FileData>& file) {
            removeFile(file->m_pathDB);
            return false;
        });
        return Outcome::complete();
    }
    {
        // The final save takes the same lock as the periodic ones.
        std::lock_guard<std::mutex> lock(mt_sql);
        saveState(db);
    }
    return stopOutcome(unfinished());
}

Json::Value FolderDowner::summary(bool forError) const
{
    FolderData& fd = folder();
    Json::Value v(Json::objectValue);
    v["fileCount"] = fd.m_fileCount;
    v["cmpCount"] = fd.m_cmpCount.load();
    v["emptyCount"] = emptyCount.load();
    v["repeatCount"] = repeatCount;
    v["renameCount"] = renameCount;
    v["timeUse"] = m_progress.elapsedText();
    Json::Value errFiles(Json::arrayValue);
    int lpathCount = 0;
    int netCount = 0;
    int fullCount = 0;
    const Encoder encoder;
    fileErrs.each([&](const std::shared_ptr<FileData>& f) {
        Json::Value e(Json::objectValue);
        // Error events carry the raw strings, while the complete event converts them with to_utf8.
        e["url"] = forError ? f->m_url : encoder.to_utf8(f->m_url);
        e["name"] = forError ? f->m_nameLoc : encoder.to_utf8(f->m_nameLoc);
        e["pathLoc"] = forError ? f->m_pathLoc : encoder.to_utf8(f->m_pathLoc);
        e["sizeSvr"] = UnitConvert::toUnit(f->m_lenSvr);
        e["sizeLoc"] = UnitConvert::toUnit(f->getLenLoc());
        e["errCode"] = f->m_errCode;
        if (forError) e["errCodeNet"] = f->m_errCodeCurl.load();
        if (f->m_errCode == errPathNotFound) ++lpathCount;
        if (isNetCode(f->m_errCode)) ++netCount;
        if (f->m_errCode == errDiskFull) ++fullCount;
        errFiles.append(e);
    });
    // Only files that reached fileError with a file are listed. A failure of the folder's own
    // database adds no entry.
    v["errCount"] = static_cast<int>(errFiles.size());
    if (forError) {
        v["lpathCount"] = lpathCount;
        v["netCount"] = netCount;
        v["fullCount"] = fullCount;
    }
    if (!errFiles.empty()) v["errFiles"] = errFiles;
    return v;
}

void FolderDowner::down_error(unsigned short code)
{
    sendEvent(Events::folderDownError(m_file->m_id, code, summary(true)));
}

void FolderDowner::down_complete()
{
    sendEvent(Events::folderDownComplete(m_file->m_id, summary(false)));
}

void FolderDowner::down_process()
{
    // No progress event is sent once the folder is stopping.
    if (stopState().stopped()) return;
    sendEvent(Events::folderDownProcess(m_file->m_id, m_progress.tick(), m_progress.bytesDone(), m_progress.elapsedText(),
                                        m_files ? m_files->handedOut() : 0, folder().m_fileCount));
}

}  // namespace brannix
