#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <json/json.h>

#include "core/threading/SafeList.h"
#include "downloader/database/DbFileReader.h"
#include "downloader/database/DbFolder.h"
#include "downloader/jobs/FileDowner.h"
#include "engine/Ledger.h"
#include "engine/Pool.h"

namespace brannix {

class ChildDowner;
class FolderData;

// Downloads a folder item from its folder database: hands its files, largest first, to at most
// "ThreadChild" file downloads at once (ChildDowner), adds their progress into one folder
// progress, saves the folder's state every "ProcSaveTm" seconds and at the end of a run, and
// reports one summary: "down_complete" (the database is then deleted), "down_error" or
// "down_stoped". A file that fails stops the folder unless "IgoChildErr" is set; once the folder
// is stopping, later failures (the files it stops) are not counted.
class FolderDowner : public FileDowner {
public:
    FolderDowner(std::shared_ptr<JobRoute> route, std::weak_ptr<TaskMgr> tsk);
    ~FolderDowner() override;

    // One progress save on `db` (under mt_sql), all or nothing: the files completed since the
    // last save, then the bytes of the files in flight. The block databases of the files recorded
    // complete are deleted after the commit. False when nothing was written.
    bool saveState(DbFolder& db);

protected:
    Outcome run() override;
    // The folder's files, on a connection of its own, under the same lock as its paging.
    bool saveProgress() override;
    void down_error(unsigned short code) override;
    void down_process() override;
    void down_complete(const std::string& tm) override;
    FolderData& folder() const;

private:
    // The files of a run: handed out to the file downloads, completed when the file is whole;
    // a save reads the bytes of the files out from the files themselves.
    using FileLedger = engine::Ledger<std::shared_ptr<FileData>>;

    // Reads the counts of this run from the database; false when one could not be read.
    bool readCounts(DbFolder& db);
    // Runs the files "ThreadChild" at a time until none is left to hand out or the folder stops.
    void runFiles();
    // The next file's download, registered as running; empty when none is left to hand out or
    // the folder stops.
    engine::Pool::Task nextChild();
    std::shared_ptr<ChildDowner> makeChild(const std::shared_ptr<FileData>& file);
    void childError(const std::shared_ptr<FileData>& file, unsigned short code);
    void childComplete(const std::shared_ptr<FileData>& file);
    Outcome endRun(DbFolder& db);
    // The summary members of the final events.
    Json::Value summary(bool forError) const;

    DbFileReader fileRd;
    // The files of the running run, read from `fileRd`.
    std::unique_ptr<FileLedger> m_files;
    int repeatCount = 0;
    // Files under another name than their own because their names met.
    int renameCount = 0;
    std::atomic<int> emptyCount{0};
    mutable SafeList<std::shared_ptr<FileData>> fileErrs;
    std::mutex m_errMt;
};

}  // namespace brannix
