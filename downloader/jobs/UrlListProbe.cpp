/*
 * Opens the folder database and reads its counts, then probes on a pool whose tasks come from
 * nextProbe under m_handMt. Results are gathered under m_resultMt and written back at the end. All
 * probes share the folder's stop flag: a failure that ends probing sets it, after which nextProbe
 * hands out nothing more and late failures are dropped. run() returns only database errors; the
 * caller reads the flag, and unfinished(), to learn how probing ended.
 */
#include "downloader/jobs/UrlListProbe.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

#include "core/db/DbCon.h"
#include "core/util/LogText.h"
#include "core/util/UnitConvert.h"
#include "downloader/ErrorCode.h"
#include "downloader/database/DbFolder.h"
#include "downloader/database/ItemStore.h"
#include "downloader/jobs/UrlQuery.h"
#include "downloader/records/FolderData.h"
#include "engine/Events.h"
#include "shell/channel/JobRoute.h"

namespace brannix {

using Vantor::Db::DbCon;

UrlListProbe::UrlListProbe(FolderData& folder, std::shared_ptr<std::atomic_bool> stop, std::shared_ptr<JobRoute> route)
    : m_folder(folder), m_stop(std::move(stop)), m_route(std::move(route))
{
}

std::optional<UrlListProbe::Outcome> UrlListProbe::run()
{
    FolderData& fd = m_folder;
    std::error_code ignored;
    if (!std::filesystem::exists(fd.m_pathDB, ignored)) return Outcome::error(errDbEmpty);
    DbCon con;
    if (!ItemStore::open(fd, con, false)) return Outcome::error(errReadCfg);
    DbFolder db(&con);
    const std::optional<int> rows = db.fileCount();
    const std::optional<int> toProbe = db.queryCount();
    const std::optional<std::int64_t> lenSvr = db.lenSvr();
    if (!rows || !toProbe || !lenSvr) return Outcome::error(errReadCfg);
    // Every row counts toward progress, but only toProbe of them are handed to probes.
    fd.m_fileCount = *rows;
    m_toProbe = *toProbe;
    m_lenSvrSum = *lenSvr;
    m_errCount = 0;
    m_infos.make(*toProbe);
    m_queryRd.m_con = &con;
    m_queryRd.max_id = -1;
    m_queryRd.m_cfg = fd.configPtr();

    runProbes();

    // The connection is local to run, so the reader must not keep pointing at it.
    m_queryRd.m_con = nullptr;
    // The sum starts from the stored total and grows by each probed size within the limit.
    fd.m_lenSvr = m_lenSvrSum;
    // Written even when probing stopped, so the results already found are kept. The chain ends at
    // the first write that fails.
    const bool written = db.update_infos(m_infos.snapshot()) && db.update_distinct(fd.config()) && db.update_url_fd(fd);
    if (!written) {
        std::cerr << "folder " << LogText::clip(fd.m_id) << ": probe results not written ("
                  << LogText::clip(con.errorText()) << ")" << std::endl;
        return Outcome::error(errReadCfg);
    }
    con.close();
    return std::nullopt;
}

UrlListProbe::Outcome UrlListProbe::unfinished() const
{
    // probeFailure sets errors and errCode together, so errCode holds the code of the last failure
    // that stopped probing.
    if (errors) return Outcome::error(static_cast<unsigned short>(errCode.load()));
    return Outcome::stopped();
}

void UrlListProbe::runProbes()
{
    // A failure while handing out probes stops the probes under way too.
    engine::Pool pool(m_folder.config().m_threadQuery, [this] { *m_stop = true; });
    pool.drive([this] { return nextProbe(); });
}

engine::Pool::Task UrlListProbe::nextProbe()
{
    std::lock_guard<std::mutex> lock(m_handMt);
    // Only one hand-out runs at a time, so the page and the counter are never read half-updated.
    if (m_toProbe == 0 || stopped()) return nullptr;
    if (m_queryPage.empty()) {
        try {
            m_queryRd.nextQueryPage(m_queryPage);
        } catch (const std::exception& e) {
            std::cerr << "folder " << LogText::clip(m_folder.m_id) << ": cannot read its files to probe ("
                      << LogText::clip(e.what()) << ")" << std::endl;
            probeFailure(errReadCfg, false);
            return nullptr;
        }
    }
    if (m_queryPage.empty()) {
        // Fewer rows to probe than counted: the database changed under the run.
        probeFailure(errReadCfg, false);
        return nullptr;
    }
    const std::shared_ptr<FileData> file = m_queryPage.front();
    m_queryPage.pop_front();
    // Decremented when a probe is handed out, not when it ends, so the progress index counts files
    // handed out.
    --m_toProbe;
    const auto probe = std::make_shared<UrlQuery>(file, m_stop);
    // The callbacks capture this, so this object must outlive every task; they run on the task's
    // thread.
    probe->entComplete.connect([this, file] { probeComplete(file); });
    probe->entError.connect([this, file](unsigned short code) { probeFailed(file, code); });
    // The task owns the probe through a shared_ptr, which keeps its signals alive while it runs.
    return [probe] { probe->run(); };
}

void UrlListProbe::probeComplete(const std::shared_ptr<FileData>& file)
{
    std::lock_guard<std::mutex> lock(m_resultMt);
    m_infos.append(file);
    if (file->config().fileSizeMax(file->m_lenSvr)) {
        // Kept with its size: the file fails with the same code when its download turn comes.
        if (stopped()) return;
        probeFailure(errChildSizeMax, true);
    } else {
        m_lenSvrSum += file->m_lenSvr;
    }
    query_process();
}

void UrlListProbe::probeFailed(const std::shared_ptr<FileData>& file, unsigned short code)
{
    std::lock_guard<std::mutex> lock(m_resultMt);
    // The probes that a stopping folder ends fail too; they are neither counted nor recorded.
    if (stopped()) return;
    // Stored on the record, so the failure is written with the file.
    file->m_errCode = code;
    m_infos.append(file);
    probeFailure(code, true);
    query_process();
}

void UrlListProbe::probeFailure(unsigned short code, bool counted)
{
    if (counted) {
        ++m_errCount;
        // Under IgoChildErr a counted failure only raises errCount. Uncounted failures, such as
        // database read errors, always stop.
        if (m_folder.config().m_igoChildErr) return;
    }
    errors = true;
    errCode = code;
    *m_stop = true;
}

void UrlListProbe::query_process()
{
    // No progress is sent once the folder stops.
    if (stopped()) return;
    const FolderData& fd = m_folder;
    engine::Events::QueryTick tick;
    tick.percent = UnitConvert::toRational(fd.m_cmpCount.load(), fd.m_fileCount);
    tick.lenSvr = m_lenSvrSum.load();
    tick.sizeSvr = UnitConvert::toUnit(tick.lenSvr);
    tick.fileCount = fd.m_fileCount;
    tick.errCount = m_errCount.load();
    // For example, 10 rows with 3 still to hand out gives index 7.
    tick.fileIndex = fd.m_fileCount - m_toProbe.load();
    m_route->sendJson(engine::Events::queryProcess(m_folder.m_id, tick));
}

}  // namespace brannix
