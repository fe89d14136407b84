/*
 * Saves a folder upload's progress. Under the worker's database lock it takes one ledger snapshot,
 * which gives the SQL ids of completed files and the progress of files in flight. DbFolder then
 * writes both over a fresh connection.
 */
#include "uploader/jobs/proc_writer.h"

#include <iostream>
#include <unordered_map>
#include <vector>

#include "core/db/DbCon.h"
#include "core/db/DbError.h"
#include "core/util/LogText.h"
#include "uploader/records/FileData.h"

namespace quorel {

using Vantor::Db::DbCon;
using Vantor::Db::DbError;

proc_writer::proc_writer(std::string pathCfg, std::mutex& mt, FileLedger& files)
    : m_pathCfg(std::move(pathCfg)), m_mt(mt), m_files(files)
{
}

bool proc_writer::save_folder()
{
    std::lock_guard<std::mutex> lock(m_mt);
    const FileLedger::Snapshot taken = m_files.snapshot();
    std::vector<int> ids;
    for (const std::shared_ptr<FileData>& file : taken.completed) ids.push_back(file->m_sqlID);
    // A file in flight is saved once one of its blocks is on the server.
    std::unordered_map<int, RowProgress> works;
    for (const FileLedger::Out& out : taken.out)
        if (out.progress) works.emplace(out.work->m_sqlID, *out.progress);
    try {
        DbCon con;
        DbError::check(con.open(m_pathCfg), "open folder database", con);
        DbFolder(&con).save(ids, works);
    } catch (const std::exception& e) {
        std::cerr << "folder progress not saved to " << LogText::clip(m_pathCfg) << ": " << LogText::clip(e.what())
                  << std::endl;
        return false;
    }
    // This is reached only after the write succeeded, and it passes the snapshot's count. A
    // failure returns above, so the completed files stay listed for the next save.
    m_files.saved(taken.completed.size());
    return true;
}

}  // namespace quorel
