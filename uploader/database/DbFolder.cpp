/*
 * Reads and writes a folder upload's stored state in the database whose path is the folder
 * record's m_pathCfg. read, updatePathSvr, updateChildsField and anyFileOver open that file for
 * each call. When the file is missing they do nothing or return false. save and its two helpers
 * work on the already open connection held in m_con. Each failed step goes through DbError::check
 * with a label, and writes of many rows share one transaction that is committed at the end.
 */
#include "uploader/database/DbFolder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/db/DbCon.h"
#include "core/db/DbError.h"
#include "core/db/DbStatement.h"
#include "core/db/DbTransaction.h"
#include "uploader/records/FolderData.h"

namespace quorel {

using Vantor::Db::DbCon;
using Vantor::Db::DbError;
using Vantor::Db::DbStatement;
using Vantor::Db::DbTransaction;

namespace {

// Opens an existing database; false when there is no file. A file that cannot be opened throws.
bool openExisting(DbCon& con, const std::string& path)
{
    std::error_code ec;
    // A missing or non-regular path, an error reading its status, or an empty path all count as no
    // database.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
    DbError::check(con.open(path), "open folder database", con);
    return true;
}

// Runs `sql` (a query of one integer) and returns its first column; null reads as 0.
std::int64_t scalar(DbCon& con, const char* sql)
{
    DbStatement stmt(con, sql);
    // A query that yields no row fails here; a sum over no rows still gives one row holding null,
    // which reads as 0.
    DbError::check(stmt.valid() && stmt.stepRow(), sql, con);
    return stmt.columnInt64(0);
}

}  // namespace

bool DbFolder::read(FolderData& f)
{
    DbCon con;
    if (!openExisting(con, f.m_pathCfg)) return false;
    // Only the first row of root is read.
    DbStatement root(con, "select lenLoc,fileCount,folderCount,blockSize from root");
    DbError::check(root.valid(), "prepare root read", con);
    const DbStatement::Step step = root.step();
    DbError::check(step != DbStatement::Step::Error, "read root row", con);
    // An empty root table reads as no stored state.
    if (step == DbStatement::Step::Done) return false;
    const std::int64_t lenLoc = root.columnInt64(0);
    const int fileCount = root.columnInt(1);
    const int folderCount = root.columnInt(2);
    const int blockSize = root.columnInt(3);
    // Progress comes from the files table, not from root: the sum of the uploaded lengths and the
    // count of complete files.
    const std::int64_t lenSvr = scalar(con, "select sum(lenSvr) from files");
    const int cmpCount = static_cast<int>(scalar(con, "select count(id) from files where complete=1"));
    // The fields are assigned only after every query has passed, so a throw leaves f unchanged.
    f.m_lenLoc = lenLoc;
    f.m_fileCount = fileCount;
    f.m_folderCount = folderCount;
    f.m_blockSize = blockSize;
    f.m_lenSvr = lenSvr;
    f.m_cmpCount = cmpCount;
    return true;
}

void DbFolder::insert(DbCon& con, const FolderData& fd)
{
    DbStatement stmt(con, "insert into root(f_id,lenLoc,fileCount,folderCount,blockSize) values(?,?,?,?,?)");
    // Each bind only runs if the one before it succeeded. The counts and block size are widened to
    // 64 bits before binding.
    const bool ok = stmt.valid() && stmt.bind(1, fd.m_id) && stmt.bind(2, fd.m_lenLoc) &&
                    stmt.bind(3, std::int64_t(fd.m_fileCount)) && stmt.bind(4, std::int64_t(fd.m_folderCount)) &&
                    stmt.bind(5, std::int64_t(fd.m_blockSize)) && stmt.stepDone();
    DbError::check(ok, "insert root row", con);
}

void DbFolder::updatePathSvr(const FolderData& f)
{
    DbCon con;
    if (!openExisting(con, f.m_pathCfg)) return;
    std::string pathSvr = f.m_pathSvr;
    // Backslashes become slashes, so a server path "a\b" and a child "c.txt" are stored as
    // "a/b/c.txt".
    std::replace(pathSvr.begin(), pathSvr.end(), '\\', '/');
    // There is no where clause, so every child row gets the new prefix.
    DbStatement stmt(con, "update files set pathSvr=? || '/' || pathRel");
    DbError::check(stmt.valid() && stmt.bind(1, pathSvr) && stmt.stepDone(), "update server paths", con);
}

void DbFolder::updateChildsField(const FolderData& fd, const std::vector<ChildFields>& files)
{
    DbCon con;
    if (!openExisting(con, fd.m_pathCfg)) return;
    DbTransaction transaction(con);
    DbError::check(transaction.begun(), "begin", con);
    DbStatement stmt(con, "update files set fields=? where f_id=?");
    DbError::check(stmt.valid(), "prepare fields update", con);
    for (const ChildFields& file : files) {
        // Reset before each row, so the one prepared statement is reused.
        stmt.reset();
        const bool ok = stmt.bind(1, file.fields) && stmt.bind(2, file.id) && stmt.stepDone();
        DbError::check(ok, "update fields", con);
    }
    // The statement is released before the commit.
    stmt.finalize();
    DbError::check(transaction.commit(), "commit fields", con);
}

bool DbFolder::anyFileOver(const FolderData& fd, std::int64_t limit)
{
    DbCon con;
    if (!openExisting(con, fd.m_pathCfg)) return false;
    // Stops at the first match, so true means at least one child's local length is larger than
    // limit.
    DbStatement stmt(con, "select 1 from files where lenLoc>? limit 1");
    DbError::check(stmt.valid() && stmt.bind(1, limit), "prepare size check", con);
    const DbStatement::Step step = stmt.step();
    DbError::check(step != DbStatement::Step::Error, "size check", con);
    return step == DbStatement::Step::Row;
}

void DbFolder::save(const std::vector<int>& cmpIds, const std::unordered_map<int, RowProgress>& works)
{
    DbTransaction transaction(*m_con);
    DbError::check(transaction.begun(), "begin", *m_con);
    // Completed files are marked before progress is written, in the same transaction. An id in
    // both sets ends with complete=1 and the progress entry's lenSvr.
    cmpFiles(cmpIds);
    process(works);
    DbError::check(transaction.commit(), "commit progress", *m_con);
}

void DbFolder::cmpFiles(const std::vector<int>& ids)
{
    DbStatement stmt(*m_con, "update files set lenSvr=lenLoc,complete=1 where id=?");
    DbError::check(stmt.valid(), "prepare complete update", *m_con);
    for (const int id : ids) {
        stmt.reset();
        DbError::check(stmt.bind(1, std::int64_t(id)) && stmt.stepDone(), "mark file complete", *m_con);
    }
}

void DbFolder::process(const std::unordered_map<int, RowProgress>& files)
{
    // The named parameters are bound by position in the order they appear: @lenSvr is 1, @fields
    // is 2 and @id is 3.
    DbStatement stmt(*m_con, "update files set lenSvr=@lenSvr,fields=@fields where id=@id;");
    DbError::check(stmt.valid(), "prepare progress update", *m_con);
    for (const auto& [id, progress] : files) {
        stmt.reset();
        const bool ok = stmt.bind(1, progress.lenSvr) && stmt.bind(2, progress.fields) &&
                        stmt.bind(3, std::int64_t(id)) && stmt.stepDone();
        DbError::check(ok, "save file progress", *m_con);
    }
}

}  // namespace quorel
