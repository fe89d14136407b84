/*
 * Saves a folder upload's progress under the worker's database lock. Snapshots of the
 * completed-file ids and the in-flight progress map are written through DbFolder over a fresh
 * connection.
 */
#include "uploader/proc_writer.h"

#include <iostream>
#include <unordered_map>
#include <vector>

#include "core/db/DbCon.h"
#include "core/db/DbError.h"
#include "core/util/LogText.h"

namespace quorel {

using Vantor::Db::DbCon;
using Vantor::Db::DbError;

proc_writer::proc_writer(std::string pathCfg, std::mutex& mt, SafeArray<int>& cmpIds,
                         SafeUnorderMap<int, RowProgress>& works)
    : m_pathCfg(std::move(pathCfg)), m_mt(mt), m_cmpIds(cmpIds), m_works(works)
{
}

bool proc_writer::save_folder()
{
    std::lock_guard<std::mutex> lock(m_mt);
    const std::vector<int> ids = m_cmpIds.snapshot();
    const std::unordered_map<int, RowProgress> works = m_works.snapshot();
    try {
        DbCon con;
        DbError::check(con.open(m_pathCfg), "open folder database", con);
        DbFolder(&con).save(ids, works);
    } catch (const std::exception& e) {
        std::cerr << "folder progress not saved to " << LogText::clip(m_pathCfg) << ": " << LogText::clip(e.what())
                  << std::endl;
        return false;
    }
    // Drops the saved count of ids from the front. A failure returns before this line, so every id
    // is kept for the next save.
    m_cmpIds.dropFirst(ids.size());
    return true;
}

}  // namespace quorel
