#include "downloader/jobs/UrlDowner.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "downloader/ErrorCode.h"
#include "downloader/jobs/UrlQuery.h"
#include "downloader/records/FileData.h"
#include "engine/Events.h"
#include "shell/channel/JobRoute.h"

namespace brannix {

FileDowner::Outcome UrlDowner::download()
{
    if (m_file->dbOfOtherItem()) return Outcome{Ending::Error, errReadCfg};
    const std::optional<Outcome> refused = m_file->m_lenSvr == 0 ? prepareNew()
                                           : m_file->m_nameLoc.empty() ? recoverName()
                                                                       : std::nullopt;
    if (refused) return *refused;
    if (m_file->config().fileSizeMax(m_file->m_lenSvr)) return Outcome{Ending::Error, errSizeMax};
    if (isDiskFull()) return Outcome{Ending::Error, errDiskFull};
    down_begin();
    if (m_file->m_lenSvr == 0) return completeEmpty();
    return FileDowner::download();
}

std::optional<FileDowner::Outcome> UrlDowner::prepareNew()
{
    if (const unsigned short code = UrlQuery::query(stopFlag(), *m_file)) return probeFailed(code);
    // Checked before the block rows are made: a probed size of 2^62 must not become rows.
    if (m_file->config().fileSizeMax(m_file->m_lenSvr)) return Outcome{Ending::Error, errSizeMax};
    std::error_code ignored;
    if (std::filesystem::exists(m_file->m_pathDB, ignored)) return resumeFound();
    if (!m_file->createDatabase(Vantor::Db::DbTransaction::Sync::Full)) return Outcome{Ending::Error, errReadCfg};
    Json::Value record(Json::objectValue);
    m_file->toJson(record);
    sendEvent(engine::Events::queryEnd(m_file->m_id, std::move(record)));
    return std::nullopt;
}

std::optional<FileDowner::Outcome> UrlDowner::recoverName()
{
    const std::int64_t stored = m_file->m_lenSvr;
    const std::string pathDB = m_file->m_pathDB;
    if (const unsigned short code = UrlQuery::query(stopFlag(), *m_file)) return probeFailed(code);
    // The database stays the one that was found: it holds the bytes already fetched.
    m_file->m_pathDB = pathDB;
    if (m_file->m_lenSvr != stored) {
        m_file->m_lenSvr = stored;
        return Outcome{Ending::Error, errLenSvrUnMatch};
    }
    return std::nullopt;
}

std::optional<FileDowner::Outcome> UrlDowner::resumeFound()
{
    const std::int64_t probed = m_file->m_lenSvr;
    if (!m_file->loadCfg()) return Outcome{Ending::Error, errReadCfg};
    if (m_file->m_lenSvr != probed) return Outcome{Ending::Error, errLenSvrUnMatch};
    return std::nullopt;
}

FileDowner::Outcome UrlDowner::probeFailed(unsigned short code) const
{
    if (stopState().stopped()) return stopOutcome();
    return Outcome{Ending::Error, code};
}


}  // namespace brannix
