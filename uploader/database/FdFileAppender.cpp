/*
 * Streams scanned file rows into the files table from a second thread. The caller fills one batch,
 * the writer inserts another, and a third batch, guarded by m_mutex and m_changed, is where they
 * are handed over. init() must come first, then add() calls, then commit(). A writer failure is
 * kept in m_failure and rethrown on the caller's thread.
 */
#include "uploader/database/FdFileAppender.h"

#include <utility>

#include "core/db/DbCon.h"
#include "core/db/DbError.h"
#include "core/threading/ThreadBody.h"
#include "uploader/records/FileData.h"

namespace quorel {

using Vantor::Db::DbError;
using Vantor::Db::DbStatement;
using Vantor::Db::DbTransaction;

namespace {

const std::size_t kBatchRows = 512;
// Rows per insert statement: one statement (and one update of the table's id counter) for many
// rows costs less than one per row. A batch is a whole number of them.
const std::size_t kRowsPerInsert = 32;
const int kColumns = 9;

// The insert of `rows` rows at once.
std::string insertSql(std::size_t rows)
{
    std::string sql = "insert into files(pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,md5) values";
    // Example: insertSql(2) ends in "values(?,?,?,?,?,?,?,?,?),(?,?,?,?,?,?,?,?,?)", nine
    // parameters per row.
    for (std::size_t i = 0; i < rows; ++i) sql += i == 0 ? "(?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?)";
    return sql;
}

}  // namespace

FdFileAppender::~FdFileAppender()
{
    stopWriter();
}

void FdFileAppender::init()
{
    m_transaction.emplace(*m_con, DbTransaction::Sync::Off);
    DbError::check(m_transaction->begun(), "begin", *m_con);
    cmd = DbStatement(*m_con, insertSql(1).c_str());
    m_insertMany = DbStatement(*m_con, insertSql(kRowsPerInsert).c_str());
    DbError::check(cmd.valid() && m_insertMany.valid(), "prepare file insert", *m_con);
    // Every batch holds kBatchRows rows from the start, so add() only indexes and never grows a
    // vector.
    for (Batch* batch : {&m_filling, &m_writing, &m_handed}) batch->rows.resize(kBatchRows);
    m_writer = std::thread([this] {
        auto body = [this] { writeBatches(); };
        ThreadBody::run("the scan's row writer", body);
    });
}

void FdFileAppender::add(const FileData& f)
{
    // Assigned member by member: the texts keep their storage from batch to batch.
    Row& row = m_filling.rows[m_filling.count++];
    row.pid = f.m_pid;
    row.pidRoot = f.m_pidRoot;
    row.nameLoc = f.m_nameLoc;
    row.pathLoc = f.m_pathLoc;
    row.pathRel = f.m_pathRel;
    row.id = f.m_id;
    row.md5 = f.m_md5;
    row.lenLoc = f.m_lenLoc;
    // A batch is handed over only when full; a partial last batch waits for commit().
    if (m_filling.count == kBatchRows) handOver();
}

void FdFileAppender::handOver()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_handed is empty once the writer has swapped it away; a stored failure also ends the wait,
    // because the writer has returned and would never take the batch.
    m_changed.wait(lock, [this] { return m_handed.count == 0 || m_failure; });
    if (m_failure) std::rethrow_exception(m_failure);
    // The walk gets back the batch the writer emptied, and its row texts keep their capacity.
    std::swap(m_filling, m_handed);
    m_changed.notify_all();
}

void FdFileAppender::writeBatches()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_handed.count > 0 || m_closing; });
            // Returns only when closing with no batch waiting, so a batch handed over before
            // stopWriter() is still written.
            if (m_handed.count == 0) return;
            std::swap(m_handed, m_writing);
            m_changed.notify_all();
        }
        try {
            for (std::size_t i = 0; i < m_writing.count;) {
                // Example: 40 rows go as one 32-row insert and then eight single-row ones; a full
                // batch of 512 is sixteen 32-row inserts.
                const bool many = m_writing.count - i >= kRowsPerInsert;
                const std::size_t rows = many ? kRowsPerInsert : 1;
                insert(many ? m_insertMany : cmd, &m_writing.rows[i], rows);
                for (std::size_t k = i; m_written && k < i + rows; ++k) tellWritten(m_writing.rows[k]);
                i += rows;
            }
            m_writing.count = 0;
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failure = std::current_exception();
            m_changed.notify_all();
            return;
        }
    }
}

void FdFileAppender::insert(DbStatement& stmt, const Row* rows, std::size_t count)
{
    // The texts are bound without copies: the rows stay as they are until the reset below.
    bool bound = true;
    for (std::size_t i = 0; i < count && bound; ++i) {
        const Row& row = rows[i];
        const int at = static_cast<int>(i) * kColumns;
        // The fifth column, pathSvr, is also bound with the relative path, which matches what
        // tellWritten reports.
        bound = stmt.bindUncopied(at + 1, row.pid) && stmt.bindUncopied(at + 2, row.pidRoot) &&
                stmt.bindUncopied(at + 3, row.nameLoc) && stmt.bindUncopied(at + 4, row.pathLoc) &&
                stmt.bindUncopied(at + 5, row.pathRel) && stmt.bindUncopied(at + 6, row.pathRel) &&
                stmt.bindUncopied(at + 7, row.id) && stmt.bind(at + 8, row.lenLoc) && stmt.bindUncopied(at + 9, row.md5);
    }
    DbError::check(bound && stmt.stepDone(), "insert file row", *m_con);
    stmt.reset();
}

void FdFileAppender::tellWritten(const Row& row)
{
    // m_stored is reused, so each call overwrites the previous row's values before the callback
    // sees them.
    m_stored.m_id = row.id;
    m_stored.m_pid = row.pid;
    m_stored.m_pidRoot = row.pidRoot;
    m_stored.m_nameLoc = row.nameLoc;
    m_stored.m_pathLoc = row.pathLoc;
    m_stored.m_pathSvr = row.pathRel;
    m_stored.m_pathRel = row.pathRel;
    m_stored.m_lenLoc = row.lenLoc;
    m_stored.m_md5 = row.md5;
    m_written(m_stored);
}

void FdFileAppender::stopWriter()
{
    if (!m_writer.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
        m_changed.notify_all();
    }
    m_writer.join();
}

void FdFileAppender::commit()
{
    // The last, partly filled batch goes through the same hand-over, which also rethrows a failure
    // already stored.
    if (m_filling.count > 0) handOver();
    stopWriter();
    // Checked after the join, so a failure in the final batch is reported too, and the transaction
    // is then not committed.
    if (m_failure) std::rethrow_exception(m_failure);
    cmd.finalize();
    m_insertMany.finalize();
    // Throws when init() never ran, because there is no transaction to commit.
    DbError::check(m_transaction && m_transaction->commit(), "commit file rows", *m_con);
    m_transaction.reset();
}

}  // namespace quorel
