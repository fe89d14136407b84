/*
 * Rebuilds a folder's database from a fresh walk. The stage takes a new config path, deletes any
 * old database, and runs FolderSeler over the folder, which fills the database and a
 * FolderFormFiles. Progress comes back through scan_process() and limit codes through the captured
 * `limit`. After a walk that reached its end, the folder limits are checked and the
 * "scan_complete" text is built while the job still holds the folder. Stopped or failed walks
 * delete the database they started.
 */
#include "uploader/jobs/FolderScanJob.h"

#include <utility>

#include "core/util/DateTime.h"
#include "core/util/UnitConvert.h"
#include "engine/Events.h"
#include "uploader/database/FolderFormFiles.h"
#include "uploader/jobs/FolderSeler.h"
#include "uploader/records/FolderData.h"

namespace quorel {

namespace Events = engine::Events;

using Vantor::System::DateTime;

namespace {

// The minimum gap, in getTickCount units, between two scan_process events.
const std::int64_t kScanEventMs = 1000;

}  // namespace

FolderScanJob::Outcome FolderScanJob::runStage()
{
    FolderData& fd = folder();
    fd.m_pathCfg = fd.genCfgPath();
    // Any earlier database at the new path is removed, so the walk starts from nothing.
    deleteDatabase();
    // Starting the timer here means the first progress event waits a full interval.
    m_scanTick = static_cast<std::int64_t>(DateTime::getTickCount());
    std::optional<unsigned short> limit;
    bool written = true;
    // The files' forms are written while the walk goes on, so that the event is ready soon after.
    FolderFormFiles files(fd);
    try {
        FolderSeler seler(folderPtr(), stopState().flag(), m_cfg);
        seler.entProcess.connect([this](int count, std::int64_t len) { scan_process(count, len); });
        // A later code replaces an earlier one, so the last limit reported wins.
        seler.entError.connect([&limit](unsigned short code) { limit = code; });
        seler.sel(fd.m_pathLoc, &files);
    } catch (const std::exception& e) {
        logFailure("folder scan not written to", fd.m_pathCfg, e);
        written = false;
    }
    // A walk that failed or stopped leaves no partial database behind.
    if (!written || stopState().stopped()) {
        deleteDatabase();
        if (!written) return failWith(ErrorForm::Folder, errReadFiles);
        // A limit found during the walk is reported in the folder form, not the limit form.
        if (limit) return failWith(ErrorForm::Folder, *limit);
        return stopOutcome();
    }
    std::optional<BizErrorCode> code;
    try {
        // The walk went to its end: no file was over the per-file limit.
        code = folderLimit(FileSizes::Checked);
    } catch (const std::exception& e) {
        logFailure("folder database not read:", fd.m_pathCfg, e);
        // A database that cannot be read is treated like the errReadFiles result.
        code = errReadFiles;
    }
    const bool exists = folderExists();
    // Built while the job still holds the folder: once it has left, the page's commands may
    // change the record.
    if (exists && !code) {
        if (std::optional<std::string> complete = scanCompleteText(files))
            m_completeText = std::move(*complete);
        else
            code = errReadFiles;
    }
    // A vanished folder outranks any code, including a limit, since the existence check ran first.
    if (!exists) return failWith(ErrorForm::Gone, errReadFileLoc);
    if (code == errReadFiles) return failWith(ErrorForm::Folder, errReadFiles);
    if (code) return failWith(ErrorForm::Limit, *code);
    return Outcome::complete();
}

void FolderScanJob::scan_process(int count, std::int64_t len)
{
    const auto now = static_cast<std::int64_t>(DateTime::getTickCount());
    // With the last event at 5000, a call at 5600 returns early, while one at 6000 sends and moves
    // the mark to 6000.
    if (now - m_scanTick < kScanEventMs || stopState().stopped()) return;
    m_scanTick = now;
    sendEvent(Events::scanProcess(m_file->m_id, count, UnitConvert::toUnit(len)));
}

std::optional<std::string> FolderScanJob::scanCompleteText(FolderFormFiles& files) const
{
    return folderText(Events::scanCompleteHead(), &files);
}

void FolderScanJob::sendComplete()
{
    // The text was built in runStage() and is moved out, so it can be sent only once.
    sendText(std::move(m_completeText));
}

}  // namespace quorel
