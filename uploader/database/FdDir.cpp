/*
 * Writes and reads the folders table: add() inserts a list of folder items with one prepared
 * statement under one transaction, and read() turns every row back into a folder item.
 */
#include "uploader/database/FdDir.h"

#include "core/db/DbCon.h"
#include "core/db/DbError.h"
#include "core/db/DbStatement.h"
#include "core/db/DbTransaction.h"
#include "uploader/records/FileData.h"

namespace quorel {

using Vantor::Db::DbError;
using Vantor::Db::DbStatement;
using Vantor::Db::DbTransaction;

void FdDir::add(const std::list<std::shared_ptr<FileData>>& fs)
{
    // Synchronous writes are off for this transaction; a throw from any check below leaves before
    // commit() is reached.
    DbTransaction transaction(*m_con, DbTransaction::Sync::Off);
    DbError::check(transaction.begun(), "begin", *m_con);
    DbStatement stmt(*m_con, "insert into folders(nameLoc,pathLoc,pathRel,f_id,f_pid,f_pidRoot) values(?,?,?,?,?,?)");
    DbError::check(stmt.valid(), "prepare folder insert", *m_con);
    for (const std::shared_ptr<FileData>& f : fs) {
        // Reset before binding, so the statement prepared once can run again for each item.
        stmt.reset();
        const bool bound = stmt.bind(1, f->m_nameLoc) && stmt.bind(2, f->m_pathLoc) && stmt.bind(3, f->m_pathRel) &&
                           stmt.bind(4, f->m_id) && stmt.bind(5, f->m_pid) && stmt.bind(6, f->m_pidRoot);
        DbError::check(bound && stmt.stepDone(), "insert folder row", *m_con);
    }
    stmt.finalize();
    DbError::check(transaction.commit(), "commit folder rows", *m_con);
}

void FdDir::read(std::list<std::shared_ptr<FileData>>& fs)
{
    // Column 0, the row id, is selected but not copied into the item; ordering by id gives
    // insertion order.
    DbStatement stmt(*m_con, "select id,nameLoc,pathLoc,pathRel,f_id,f_pid,f_pidRoot from folders order by id");
    DbError::check(stmt.valid(), "prepare folder read", *m_con);
    DbStatement::Step step;
    while ((step = stmt.step()) == DbStatement::Step::Row) {
        auto f = std::make_shared<FileData>();
        f->m_isFile = false;
        f->m_nameLoc = stmt.columnText(1);
        f->m_pathLoc = stmt.columnText(2);
        f->m_pathRel = stmt.columnText(3);
        f->m_id = stmt.columnText(4);
        f->m_pid = stmt.columnText(5);
        f->m_pidRoot = stmt.columnText(6);
        fs.push_back(std::move(f));
    }
    // A step result other than a row or the end, such as an error midway, throws after the items
    // read so far were already appended to `fs`.
    DbError::check(step == DbStatement::Step::Done, "read folder rows", *m_con);
}

}  // namespace quorel
