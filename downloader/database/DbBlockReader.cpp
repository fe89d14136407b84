/*
 * Reads block rows from a download database. next walks once through the blocks whose id is not in
 * "complete". nextPage fetches up to ten unfinished blocks per call after the highest id seen so
 * far, under m_mt when one is set.
 */
#include "downloader/database/DbBlockReader.h"

#include <stdexcept>

#include "core/db/DbCon.h"
#include "core/db/DbError.h"

namespace brannix {

using Vantor::Db::DbCon;
using Vantor::Db::DbError;
using Vantor::Db::DbStatement;

namespace {

// A block from a row whose first five columns are id, b_index, offset, length, lenRecv.
std::shared_ptr<FileBlockData> blockOf(const DbStatement& stmt)
{
    auto block = std::make_shared<FileBlockData>();
    // Relies on the column order of both queries: id, b_index, offset, length, lenRecv.
    block->m_id = stmt.columnInt(0);
    block->m_index = stmt.columnInt(1);
    block->m_offset = stmt.columnInt64(2);
    block->m_length = stmt.columnInt(3);
    block->m_lenRecv = stmt.columnInt(4);
    return block;
}

}  // namespace

DbBlockReader::DbBlockReader(DbCon* con)
    : m_con(con)
{
    // Without a connection no statement is prepared.
    if (m_con) {
        m_stmt = DbStatement(*m_con, "select id,b_index,offset,length,lenRecv,b_cmp from blocks "
                                     "where id not in(select id from complete)");
    }
}

std::shared_ptr<FileBlockData> DbBlockReader::next()
{
    // Once the end is reached it stays reached; the statement is not stepped again.
    if (m_end) return nullptr;
    if (!m_stmt.stepRow()) {
        m_end = true;
        return nullptr;
    }
    return blockOf(m_stmt);
}

void DbBlockReader::close()
{
    m_stmt.finalize();
}

void DbBlockReader::nextPage(FileBlockList& list)
{
    std::unique_lock<std::mutex> lock;
    // Locks only when a mutex was provided.
    if (m_mt) lock = std::unique_lock<std::mutex>(*m_mt);
    if (!m_con) throw std::logic_error("block page read without a connection");
    // With max_id at 30, this reads unfinished rows with ids above 30, ten at most; max_id then
    // becomes the last row's id, so the next call continues after it.
    DbStatement page(*m_con, "select * from blocks where b_cmp=0 and id>? limit 0,10");
    DbError::check(page.valid() && page.bind(1, std::int64_t{max_id}), "prepare block page", *m_con);
    DbStatement::Step step;
    while ((step = page.step()) == DbStatement::Step::Row) {
        list.push_back(blockOf(page));
        max_id = list.back()->m_id;
    }
    // A step error raises a check failure, and rows already added stay in the list.
    DbError::check(step == DbStatement::Step::Done, "read block page", *m_con);
}

}  // namespace brannix
