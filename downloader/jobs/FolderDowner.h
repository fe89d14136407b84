#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <json/json.h>

#include "core/threading/SafeList.h"
#include "downloader/database/DbFileReader.h"
#include "downloader/database/DbFolder.h"
#include "downloader/jobs/DownJob.h"
#include "downloader/jobs/FileRun.h"
#include "engine/Ledger.h"
#include "engine/Pool.h"
#include "engine/Progress.h"

namespace brannix {

class FolderData;

// Downloads a folder item from its folder database: hands its files, largest first, to at most
// "ThreadChild" file threads at once, each of which runs one file's run exactly like a single
// file (FileRun: its own block database, saved every "ProcSaveTm" seconds), adds their progress
// into one folder progress, saves the folder's state every "ProcSaveTm" seconds and at the end of
// a run, and reports one summary: "down_complete" (the database is then deleted), "down_error" or
// "down_stoped". Its files share the folder's stop flag, so a folder stop ends every file. A file
// that fails stops the folder unless "IgoChildErr" is set; once the folder is stopping, later
// failures (the files it stops) are not counted. A complete file keeps its block database (all
// blocks complete) until the folder has recorded it: the folder deletes it after its next save,
// so a crash in between never fetches the file again.
class FolderDowner : public DownJob {
public:
    using DownJob::DownJob;
    ~FolderDowner() override;

    // One progress save on `db` (under mt_sql), all or nothing: the files completed since the
    // last save, then the bytes of the files in flight. The block databases of the files recorded
    // complete are deleted after the commit. False when nothing was written.
    bool saveState(DbFolder& db);

protected:
    // What comes before the folder's files (a URL list is probed first); nothing when the files
    // follow, else the outcome of the stage. A server folder goes straight to its files.
    virtual std::optional<Outcome> prepare() { return std::nullopt; }
    FolderData& folder() const;

private:
    // The files of a run: handed out to the file threads, completed when the file is whole;
    // a save reads the bytes of the files out from the files themselves.
    using FileLedger = engine::Ledger<std::shared_ptr<FileData>>;

    Outcome run() override;
    // Stops the folder's tick, also after an exception that ended the run.
    void settle(const Outcome&) override { m_progress.stop(); }
    // The folder's files from its database, "ThreadChild" at a time; the outcome of the run.
    Outcome fetchFiles();
    // Reads the counts of this run from the database; false when one could not be read.
    bool readCounts(DbFolder& db);
    // Starts the folder's tick: its progress event and a save every "ProcSaveTm" seconds.
    void startTicks();
    // The folder's files, on a connection of its own, under the same lock as its paging.
    bool saveProgress();
    // Runs the files "ThreadChild" at a time until none is left to hand out or the folder stops.
    void runFiles();
    // The next file's run as a task of the folder's pool, the file registered as running; empty
    // when none is left to hand out or the folder stops.
    engine::Pool::Task nextFile();
    // The body of a file's task: runs the file and records how it ended in the folder.
    void fileTask(const std::shared_ptr<FileData>& file);
    // The file from its checks to its end: Complete, Error, or Stopped when it ended by the
    // folder's stop.
    Outcome fetchFile(const std::shared_ptr<FileData>& file);
    FileRun::Options fileOptions();
    // The error code that keeps a file from starting; 0 when it may start.
    unsigned short fileRefusal(const FileData& file, const FileRun& run) const;
    // Loads the file's block database, or creates it for a file seen the first time (also in
    // place of one that cannot be read); the folder's bytes then count those of the file's
    // database instead of the folder database's. False when neither worked.
    bool openFileDatabase(FileData& file);
    // The file's bytes on disk are `len` now instead of `counted`.
    void recount(std::int64_t counted, std::int64_t len);
    void fileError(const std::shared_ptr<FileData>& file, unsigned short code);
    void fileComplete(const std::shared_ptr<FileData>& file);
    Outcome endRun(DbFolder& db);
    // How a run that did not complete ends: the failure that stopped it (or the last counted
    // one), a stop, or 14 when files are missing with none left to hand out.
    Outcome unfinished() const;

    // The summary members of the final events.
    Json::Value summary(bool forError) const;
    void down_error(unsigned short code) override;
    void down_process();
    void down_complete() override;

    // A failure of the folder or of one of its files was counted: the code of the last one.
    std::atomic<bool> errors{false};
    std::atomic<unsigned> errCode{0};
    // Guards the handing out of the folder's files.
    std::mutex db_mt;
    // Guards the folder database: the paging of files and the saves.
    std::mutex mt_sql;
    DbFileReader fileRd;
    // The files of the running run, read from `fileRd`.
    std::unique_ptr<FileLedger> m_files;
    int repeatCount = 0;
    // Files under another name than their own because their names met.
    int renameCount = 0;
    std::atomic<int> emptyCount{0};
    mutable SafeList<std::shared_ptr<FileData>> fileErrs;
    std::mutex m_errMt;
    // Bytes on disk of all the files against the folder's size; its tick reports them and
    // saves the state. Declared last: its tick, which reads the members above, goes first.
    engine::Progress m_progress;
};

}  // namespace brannix
