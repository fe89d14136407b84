#include "downloader/jobs/UrlFdDowner.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/db/DbCon.h"
#include "core/util/LogText.h"
#include "core/util/UnitConvert.h"
#include "downloader/ErrorCode.h"
#include "downloader/jobs/UrlQuery.h"
#include "downloader/records/FolderData.h"
#include "engine/Events.h"
#include "engine/Pool.h"
#include "shell/channel/JobRoute.h"

namespace brannix {

using Vantor::Db::DbCon;

// The stop flag is not cleared after the probes: a stop that comes between the phases still
// stops the run.
std::optional<FolderDowner::Outcome> UrlFdDowner::prepare()
{
    FolderData& fd = folder();
    std::error_code ignored;
    if (!std::filesystem::exists(fd.m_pathDB, ignored)) return Outcome::error(errDbEmpty);
    DbCon con;
    if (!fd.openDatabase(con, false)) return Outcome::error(errReadCfg);
    DbFolder db(&con);
    const std::optional<int> rows = db.fileCount();
    const std::optional<int> toProbe = db.queryCount();
    const std::optional<std::int64_t> lenSvr = db.lenSvr();
    if (!rows || !toProbe || !lenSvr) return Outcome::error(errReadCfg);
    fd.m_fileCount = *rows;
    m_toProbe = *toProbe;
    m_lenSvrSum = *lenSvr;
    m_errCount = 0;
    m_infos.make(*toProbe);
    m_queryRd.m_con = &con;
    m_queryRd.max_id = -1;
    m_queryRd.m_cfg = fd.configPtr();

    runProbes();

    m_queryRd.m_con = nullptr;
    fd.m_lenSvr = m_lenSvrSum;
    const bool written = db.update_infos(m_infos.snapshot()) && db.update_distinct(fd.config()) && db.update_url_fd(fd);
    if (!written) {
        std::cerr << "folder " << LogText::clip(fd.m_id) << ": probe results not written ("
                  << LogText::clip(con.errorText()) << ")" << std::endl;
        return Outcome::error(errReadCfg);
    }
    con.close();
    // A failed probe (without "IgoChildErr"), a stop by the page or an unreadable page of rows
    // all set the stop flag; the download phase does not start.
    if (stopState().stopped()) return stopOutcome(unfinished());
    return std::nullopt;
}

void UrlFdDowner::runProbes()
{
    // A failure while handing out probes stops the probes under way too.
    engine::Pool pool(folder().config().m_threadQuery, [this] { stopState().halt(); });
    pool.drive([this] { return nextProbe(); });
}

engine::Pool::Task UrlFdDowner::nextProbe()
{
    std::lock_guard<std::mutex> lock(db_mt);
    if (m_toProbe == 0 || stopState().stopped()) return nullptr;
    if (m_queryPage.empty()) {
        try {
            m_queryRd.nextQueryPage(m_queryPage);
        } catch (const std::exception& e) {
            std::cerr << "folder " << LogText::clip(m_file->m_id) << ": cannot read its files to probe ("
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
    --m_toProbe;
    file->m_nat = m_route;
    const auto probe = std::make_shared<UrlQuery>(file, stopState().flag());
    probe->entComplete.connect([this, file] { probeComplete(file); });
    probe->entError.connect([this, file](unsigned short code) { probeFailed(file, code); });
    return [probe] { probe->run(); };
}

void UrlFdDowner::probeComplete(const std::shared_ptr<FileData>& file)
{
    std::lock_guard<std::mutex> lock(m_resultMt);
    m_infos.append(file);
    if (file->config().fileSizeMax(file->m_lenSvr)) {
        // Kept with its size: the file fails with the same code when its download turn comes.
        if (stopState().stopped()) return;
        probeFailure(errChildSizeMax, true);
    } else {
        m_lenSvrSum += file->m_lenSvr;
    }
    query_process();
}

void UrlFdDowner::probeFailed(const std::shared_ptr<FileData>& file, unsigned short code)
{
    std::lock_guard<std::mutex> lock(m_resultMt);
    // The probes that a stopping folder ends fail too; they are neither counted nor recorded.
    if (stopState().stopped()) return;
    file->m_errCode = code;
    m_infos.append(file);
    probeFailure(code, true);
    query_process();
}

void UrlFdDowner::probeFailure(unsigned short code, bool counted)
{
    if (counted) {
        ++m_errCount;
        if (folder().config().m_igoChildErr) return;
    }
    errors = true;
    errCode = code;
    stopState().halt();
}

void UrlFdDowner::query_process()
{
    if (stopState().stopped()) return;
    const FolderData& fd = folder();
    engine::Events::QueryTick tick;
    tick.percent = UnitConvert::toRational(fd.m_cmpCount.load(), fd.m_fileCount);
    tick.lenSvr = m_lenSvrSum.load();
    tick.sizeSvr = UnitConvert::toUnit(tick.lenSvr);
    tick.fileCount = fd.m_fileCount;
    tick.errCount = m_errCount.load();
    tick.fileIndex = fd.m_fileCount - m_toProbe.load();
    sendEvent(engine::Events::queryProcess(m_file->m_id, tick));
}

}  // namespace brannix
