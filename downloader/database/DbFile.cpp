/*
 * Reads and writes the single-download database: one "file" row describing the item and one
 * "blocks" row per fixed-size slice of it, whose lenRecv and b_cmp columns track progress.
 * create() builds the tables, the block rows and the file row in one transaction. save(),
 * process() and complete() then record progress, and read(), lenLoc() and the counts recover it on
 * a later run. A validator kept in the "version" table ties the received bytes to one version of
 * the remote file, and restart() clears the bytes and the validator together. The public methods
 * return false, zero, an empty string or NoRow when there is no connection.
 */
#include "downloader/database/DbFile.h"

#include <string>
#include <vector>

#include "downloader/records/FileData.h"
#include "core/db/DbCon.h"
#include "core/db/DbRows.h"
#include "core/db/DbStatement.h"
#include "core/db/DbTransaction.h"
#include "downloader/database/DbMaker.h"
#include "engine/command/JsonTool.h"

namespace brannix {

using Vantor::Db::DbCon;
using Vantor::Db::DbStatement;
using Vantor::Db::DbTransaction;
using Vantor::Db::eachRow;

namespace {

// The values of a "file" row, read completely before the record changes.
struct FileRow {
    std::string id;
    std::string fid;
    std::int64_t lenSvr = 0;
    std::string url;
    std::string pathSvr;
    int blockCount = 0;
    std::string fields;
    int blockSize = 0;
    std::int64_t lenSvrSec = 0;
    bool encrypt = false;
};

// Copies the columns by position from a row of the select in read(); column 2 (lenLoc) is skipped
// because read() recomputes it from the blocks.
FileRow readRow(const DbStatement& stmt)
{
    FileRow row;
    row.id = stmt.columnText(0);
    row.fid = stmt.columnText(1);
    row.lenSvr = stmt.columnInt64(3);
    row.url = stmt.columnText(4);
    row.pathSvr = stmt.columnText(5);
    row.blockCount = stmt.columnInt(6);
    row.fields = stmt.columnText(7);
    row.blockSize = stmt.columnInt(8);
    row.lenSvrSec = stmt.columnInt64(9);
    row.encrypt = stmt.columnInt(10) == 1;
    return row;
}

}  // namespace

bool DbFile::add(const FileData& file)
{
    if (!m_con) return false;
    DbStatement stmt(*m_con,
                     "insert into file(id,f_id,lenSvr,url,pathSvr,blockCount,fields,blockSize,lenSvrSec,encrypt) "
                     "values(?,?,?,?,?,?,?,?,?,?)");
    stmt.bind(1, file.m_id);
    stmt.bind(2, file.f_id);
    stmt.bind(3, file.m_lenSvr);
    stmt.bind(4, file.m_url);
    stmt.bind(5, file.m_pathSvr);
    stmt.bind(6, std::int64_t{file.m_blockCount});
    stmt.bind(7, JsonTool::toString(file.m_fields));
    stmt.bind(8, std::int64_t{file.m_blockSize});
    stmt.bind(9, file.m_lenSvrSec);
    stmt.bind(10, std::int64_t{file.m_encrypt ? 1 : 0});
    return stmt.stepDone();
}

bool DbFile::update(const FileData& file)
{
    if (!m_con) return false;
    // The statement has no where clause, so it sets lenLoc in every row of "file".
    DbStatement stmt(*m_con, "update file set lenLoc=?;");
    stmt.bind(1, file.getLenLoc());
    return stmt.stepDone();
}

DbFile::ReadResult DbFile::read(FileData& file)
{
    if (!m_con) return ReadResult::NoRow;
    DbStatement stmt(*m_con,
                     "select id,f_id,lenLoc,lenSvr,url,pathSvr,blockCount,fields,blockSize,lenSvrSec, encrypt from file");
    // No row, or a failed step, leaves `file` untouched.
    if (!stmt.stepRow()) return ReadResult::NoRow;
    const FileRow row = readRow(stmt);
    // The row is copied out and the statement finalized before lenLoc() runs a second statement on
    // the same connection.
    stmt.finalize();
    // A row of another item is reported rather than merged, so that item's values are not copied
    // into this record.
    if (row.id != file.m_id) return ReadResult::OtherItem;

    file.f_id = row.fid;
    file.m_lenSvr = row.lenSvr;
    file.m_url = row.url;
    file.m_pathSvr = row.pathSvr;
    file.m_blockCount = row.blockCount;
    file.mergeFields(row.fields);
    file.m_blockSize = row.blockSize;
    file.m_lenSvrSec = row.lenSvrSec;
    file.m_encrypt = row.encrypt;
    file.m_lenLoc = lenLoc();
    return ReadResult::Loaded;
}

bool DbFile::create(const FileData& file, std::int64_t length, int blockSize, DbTransaction::Sync sync)
{
    // A non-positive block size is refused before any write; with blockSize 0 the condition (i +
    // 1) * 0 < length in writeBlocks would hold for every i.
    if (!m_con || blockSize <= 0) return false;
    DbTransaction transaction(*m_con, sync);
    // The && chain stops at the first failing step, so commit() is reached only when the tables,
    // the block rows and the file row were all written.
    return transaction.begun() && DbMaker(m_con).create() && writeBlocks(length, blockSize) && add(file) &&
           transaction.commit();
}

// One statement computes the rows as SQLite inserts them: nothing is held per block, and the
// sequence of ids is settled once instead of once per row.
bool DbFile::writeBlocks(std::int64_t length, int blockSize)
{
    // For length 10 and blockSize 4, i runs 0, 1, 2 (3 * 4 < 10 fails), giving rows (0, 0, 4), (1,
    // 4, 4) and (2, 8, 2). An exact multiple such as 8 gives two full blocks, and for length 0 the
    // seed select yields nothing, so no rows are written.
    DbStatement stmt(*m_con,
                     "with recursive b(i) as (select 0 where ?1 > 0 union all select i + 1 from b where (i + 1) * ?2 < ?1) "
                     "insert into blocks(b_index,offset,length,lenRecv) select i, i * ?2, min(?2, ?1 - i * ?2), 0 from b");
    return stmt.bind(1, length) && stmt.bind(2, std::int64_t{blockSize}) && stmt.stepDone();
}

bool DbFile::process(const FileBlockList& blocks)
{
    return save({}, blocks);
}

bool DbFile::complete(const std::vector<int>& ids)
{
    return save(ids, {});
}

bool DbFile::save(const std::vector<int>& completed, const FileBlockList& running, const std::string& validator)
{
    if (!m_con) return false;
    DbTransaction transaction(*m_con);
    // The validator is written first, then the completed ids, then the running blocks; an id in
    // both lists ends with b_cmp 1 and the running block's lenRecv, because the later update wins.
    return transaction.begun() && (validator.empty() || keepValidator(validator)) &&
           eachRow(*m_con, "update blocks set lenRecv=length,b_cmp=1 where id=?", completed,
                   [](DbStatement& stmt, int id) { return stmt.bind(1, std::int64_t{id}); }) &&
           eachRow(*m_con, "update blocks set lenRecv=? where id=?", running,
                   [](DbStatement& stmt, const std::shared_ptr<FileBlockData>& block) {
                       // load() takes one snapshot of the counter per block, even while a download
                       // is still adding to it.
                       return stmt.bind(1, std::int64_t{block->m_lenRecv.load()}) &&
                              stmt.bind(2, std::int64_t{block->m_id});
                   }) &&
           transaction.commit();
}

std::string DbFile::validator()
{
    if (!m_con) return std::string();
    DbStatement stmt(*m_con, "select validator from version");
    // A missing version table makes the statement invalid, which yields an empty string instead of
    // a failed step.
    return stmt.valid() && stmt.stepRow() ? stmt.columnText(0) : std::string();
}

bool DbFile::restart()
{
    if (!m_con) return false;
    DbTransaction transaction(*m_con);
    // keepValidator with an empty string leaves the version table existing but empty.
    return transaction.begun() && resetBlocks() && keepValidator(std::string()) && transaction.commit();
}

bool DbFile::keepValidator(const std::string& validator)
{
    // Deleting before inserting leaves at most one row, the one validator() reads.
    if (!m_con->exec("create table if not exists version(validator text);") || !m_con->exec("delete from version;"))
        return false;
    if (validator.empty()) return true;
    DbStatement stmt(*m_con, "insert into version(validator) values(?)");
    return stmt.bind(1, validator) && stmt.stepDone();
}

void DbFile::eachComplete(const std::function<void(std::int64_t, std::int64_t)>& done)
{
    if (!m_con) return;
    DbStatement stmt(*m_con, "select offset,length from blocks where b_cmp=1 order by offset");
    while (stmt.stepRow()) done(stmt.columnInt64(0), stmt.columnInt64(1));
}

int DbFile::blockCmpCount()
{
    if (!m_con) return 0;
    DbStatement stmt(*m_con, "select count(id) from blocks where b_cmp=1");
    return stmt.stepRow() ? stmt.columnInt(0) : 0;
}

int DbFile::blockCount()
{
    if (!m_con) return 0;
    DbStatement stmt(*m_con, "select count(id) from blocks");
    return stmt.stepRow() ? stmt.columnInt(0) : 0;
}

bool DbFile::resetBlocks()
{
    return m_con && m_con->exec("update blocks set lenRecv=0,b_cmp=0");
}

std::int64_t DbFile::lenLoc()
{
    if (!m_con) return 0;
    DbStatement stmt(*m_con, "select sum(lenRecv) from blocks");
    return stmt.stepRow() ? stmt.columnInt64(0) : 0;
}

}  // namespace brannix
