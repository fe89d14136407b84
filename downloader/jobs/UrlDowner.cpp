/*
 * Fills the file job's prepare hook for a URL item. It probes a new item, re-probes a resumed item
 * that lacks a name, or uses the stored record as it is. It then checks the size limit and disk
 * space, sends down_begin and completes an empty item at once. The probe writes into m_file
 * directly, so the helpers save and restore or compare the fields they must keep.
 */
#include "downloader/jobs/UrlDowner.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "downloader/ErrorCode.h"
#include "downloader/database/ItemStore.h"
#include "downloader/jobs/UrlQuery.h"
#include "downloader/records/FileData.h"
#include "engine/Events.h"
#include "shell/channel/JobRoute.h"

namespace brannix {

std::optional<FileDowner::Outcome> UrlDowner::prepare(FileRun& file)
{
    if (m_file->m_dbOtherItem) return Outcome::error(errReadCfg);
    // A size of 0 means the item was never probed. A stored size together with a name needs no
    // probe.
    const std::optional<Outcome> refused = m_file->m_lenSvr == 0 ? prepareNew()
                                           : m_file->m_nameLoc.empty() ? recoverName()
                                                                       : std::nullopt;
    if (refused) return *refused;
    // Checked on all three paths, so a stored size that the configuration now rejects also fails.
    if (m_file->config().fileSizeMax(m_file->m_lenSvr)) return Outcome::error(errSizeMax);
    if (file.isDiskFull()) return Outcome::error(errDiskFull);
    down_begin();
    // An empty item sends down_begin and completes without fetching any block.
    if (m_file->m_lenSvr == 0) return file.completeEmpty();
    return std::nullopt;
}

std::optional<FileDowner::Outcome> UrlDowner::prepareNew()
{
    if (const unsigned short code = UrlQuery::query(stopState().flag(), *m_file)) return probeFailed(code);
    // Checked before the block rows are made: a probed size of 2^62 must not become rows.
    if (m_file->config().fileSizeMax(m_file->m_lenSvr)) return Outcome::error(errSizeMax);
    std::error_code ignored;
    // The probe can set a new name and database path; a database already at that path holds
    // earlier progress.
    if (std::filesystem::exists(m_file->m_pathDB, ignored)) return resumeFound();
    if (!ItemStore::create(*m_file, Vantor::Db::DbTransaction::Sync::Full)) return Outcome::error(errReadCfg);
    Json::Value record(Json::objectValue);
    m_file->toJson(record);
    sendEvent(engine::Events::queryEnd(m_file->m_id, std::move(record)));
    return std::nullopt;
}

std::optional<FileDowner::Outcome> UrlDowner::recoverName()
{
    const std::int64_t stored = m_file->m_lenSvr;
    // Both are saved because the probe may replace them.
    const std::string pathDB = m_file->m_pathDB;
    if (const unsigned short code = UrlQuery::query(stopState().flag(), *m_file)) return probeFailed(code);
    // The database stays the one that was found: it holds the bytes already fetched.
    m_file->m_pathDB = pathDB;
    if (m_file->m_lenSvr != stored) {
        // The stored size is put back so the record keeps the size its database was built for. For
        // example, stored 1000 and probed 1200 ends with 1000 and errLenSvrUnMatch.
        m_file->m_lenSvr = stored;
        return Outcome::error(errLenSvrUnMatch);
    }
    return std::nullopt;
}

std::optional<FileDowner::Outcome> UrlDowner::resumeFound()
{
    // loadFile replaces m_lenSvr with the stored value, so the probed one is kept for the
    // comparison.
    const std::int64_t probed = m_file->m_lenSvr;
    if (!ItemStore::loadFile(*m_file)) return Outcome::error(errReadCfg);
    if (m_file->m_lenSvr != probed) return Outcome::error(errLenSvrUnMatch);
    return std::nullopt;
}

FileDowner::Outcome UrlDowner::probeFailed(unsigned short code) const
{
    // A probe aborted by the stop flag fails as well; checking the flag turns that failure into a
    // stop rather than an error.
    if (stopState().stopped()) return stopOutcome(Outcome::stopped());
    return Outcome::error(code);
}

void UrlDowner::down_begin()
{
    sendEvent(engine::Events::downBegin(m_file->m_id));
}

}  // namespace brannix
