/*
 * Snapshots block progress when constructed, then allows the database write only after a
 * successful flush. flush must come before commit; commit on a point never flushed, or whose flush
 * failed, writes nothing and returns false.
 */
#include "downloader/jobs/SavePoint.h"

#include <memory>
#include <utility>

#include "core/io/MapFileWriter.h"
#include "downloader/database/DbFile.h"

namespace brannix {

SavePoint::SavePoint(std::vector<int> completed, const FileBlockList& running, std::string validator, int run)
    : m_completed(std::move(completed)), m_validator(std::move(validator)), m_run(run)
{
    for (const std::shared_ptr<FileBlockData>& block : running) {
        auto copy = std::make_shared<FileBlockData>();
        copy->m_id = block->m_id;
        // load() reads the live counter once, so bytes that the still-running request writes later
        // are not counted in this point.
        copy->m_lenRecv = block->m_lenRecv.load();
        m_running.push_back(std::move(copy));
    }
}

bool SavePoint::flush(const MapFileWriter& file)
{
    m_flushed = file.flush();
    return m_flushed;
}

bool SavePoint::commit(DbFile& db) const
{
    if (!m_flushed) return false;
    return db.save(m_completed, m_running, m_validator);
}

}  // namespace brannix
