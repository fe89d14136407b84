/*
 * Pages file rows of a folder database out of the "files" table, both for download workers and for
 * probing, and walks every row for callers that scan the whole folder. Both pagers share readPage,
 * which resumes after the id of the last row handed out, so each call costs one short query.
 */
#include "downloader/database/DbFileReader.h"

#include <stdexcept>

#include "core/db/DbCon.h"
#include "core/db/DbError.h"
#include "core/db/DbStatement.h"
#include "downloader/records/FileData.h"

namespace brannix {

using Vantor::Db::DbError;
using Vantor::Db::DbStatement;

namespace {

// Appends the rows of `sql` (one parameter: the last id handed out) and moves `maxId` past them;
// throws DbError when the page cannot be read.
void readPage(DbCon* con, const char* sql, int& maxId, FileList& list, const std::shared_ptr<const AppConfig>& cfg)
{
    if (!con) throw std::logic_error("file page read without a connection");
    DbStatement page(*con, sql);
    // A failure to prepare or bind throws before any row is appended.
    DbError::check(page.valid() && page.bind(1, std::int64_t{maxId}), "prepare file page", *con);
    DbStatement::Step step;
    while ((step = page.step()) == DbStatement::Step::Row) {
        list.push_back(DbFolder::fileOfRow(page, cfg));
        // maxId becomes each appended row's id as rows arrive, so rows read before a failing step
        // stay in `list` and are past the next page's start. Starting from -1, the first page
        // begins at the lowest id.
        maxId = list.back()->m_idSql;
    }
    DbError::check(step == DbStatement::Step::Done, "read file page", *con);
}

}  // namespace

void DbFileReader::nextPage(FileList& list)
{
    std::unique_lock<std::mutex> lock;
    // A default-constructed lock holds nothing, so when `m_mt` is null the page is read without
    // locking.
    if (m_mt) lock = std::unique_lock<std::mutex>(*m_mt);
    readPage(m_con, "select * from files where complete=0 and repeat=0 and id_sql>? limit 0,10", max_id, list,
                    m_cfg);
}

void DbFileReader::nextQueryPage(FileList& list)
{
    // Runs without `m_mt` and moves the same `max_id` that nextPage uses.
    readPage(m_con, "select * from files where queried=0 and id_sql>? limit 0,100", max_id, list, m_cfg);
}

bool DbFileReader::each(const std::function<bool(const std::shared_ptr<FileData>&)>& fn)
{
    if (!m_con) return false;
    DbStatement stmt(*m_con, "select * from files order by id_sql");
    DbStatement::Step step;
    while ((step = stmt.step()) == DbStatement::Step::Row) {
        if (fn(DbFolder::fileOfRow(stmt, m_cfg))) return true;
    }
    // Returns true when every row was read, and false when a step failed before the end.
    return step == DbStatement::Step::Done;
}

}  // namespace brannix
