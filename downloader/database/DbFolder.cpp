/*
 * Holds the statements on a folder download database: a "files" table with one row per file, a
 * "folder" row for the folder itself, and a "named" table left by the naming pass. Files are
 * inserted by add_files, filled in after probing by update_infos and settled by update_distinct.
 * Progress comes in through save(), process() and complete(), and read() and the count helpers
 * recover it. Bulk writes go through bulkWrite or eachRow inside a DbTransaction. fileOfRow maps a
 * "select *" row of "files" into a FileData by column position, so it relies on the column order
 * in kCreateStatements.
 */
#include "downloader/database/DbFolder.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/db/DbCon.h"
#include "core/db/DbStatement.h"
#include "core/db/DbRows.h"
#include "core/db/DbTransaction.h"
#include "downloader/records/FileData.h"
#include "downloader/records/FolderData.h"
#include "downloader/database/FolderNames.h"
#include "engine/command/JsonTool.h"

namespace brannix {

using Vantor::Db::DbCon;
using Vantor::Db::DbStatement;
using Vantor::Db::DbTransaction;
using Vantor::Db::bulkWrite;
using Vantor::Db::eachRow;

namespace {

// The "files" layout fixes the positions fileOfRow reads: id_sql is 0, encrypt is 16 and md5 is
// 17. repeat defaults to 1, but add_files writes the literal 0.
const char* const kCreateStatements[] = {
    "create table files( id_sql   integer  PRIMARY KEY autoincrement,id\t   char(32),id_f\t   char(32),"
    "lenLoc   integer  default 0,lenSvr   integer  default 0,url\t   varchar(255),pathLoc  varchar(255),"
    "pathSvr  varchar(255),pathDB   varchar(255),complete integer default 0,nameLoc  varchar(255) ,"
    "queried  integer default 0,repeat  integer default 1,fields  varchar(1000),blockSize  integer default 0,"
    "lenSvrSec  integer default 0,encrypt  integer default 0,md5  text default '');",
    "create table complete(id integer);",
    "create table folder( id\t\t\tchar(32),f_id\t\t\tchar(32),lenLoc\t\tinteger default 0,lenSvr\t\tinteger default 0,"
    "url\t\t\tvarchar(255),pathSvr\t\tvarchar(255),fileCount\t\tinteger default 0,cmpCount\t\tinteger default 0);",
};

// The place of "md5" in the rows of "files".
constexpr int kDigestColumn = 17;
// The rows kept by the last naming pass (FolderNames), and whether each was renamed.
const char* const kCreateNamed = "create table if not exists named(id_sql integer primary key,renamed integer default 0);";

std::int64_t flag(bool value)
{
    return value ? 1 : 0;
}

// Every file row as the naming pass sees it, in row order, with the item id of each.
bool readNameRows(DbCon& con, std::vector<FolderNames::Row>& rows, std::vector<std::string>& ids)
{
    // The left join keeps rows the last pass never saw: their "named" columns are null, so
    // wasNamed reads 0 and coalesce turns the null renamed into 0.
    DbStatement stmt(con,
                     "select f.id_sql,f.id,f.id_f,f.pathSvr,f.url,f.fields,f.pathLoc,f.nameLoc,f.complete,f.repeat,"
                     "n.id_sql is not null,coalesce(n.renamed,0) from files f left join named n on n.id_sql=f.id_sql "
                     "order by f.id_sql;");
    DbStatement::Step step;
    while ((step = stmt.step()) == DbStatement::Step::Row) {
        FolderNames::Row row;
        row.idSql = stmt.columnInt(0);
        ids.push_back(stmt.columnText(1));
        row.resource = FolderNames::resourceOf(stmt.columnText(2), stmt.columnText(3), stmt.columnText(4),
                                               stmt.columnText(5));
        // A row without a name (not probed yet, or a name that left nothing) holds no path.
        if (!stmt.columnText(7).empty()) row.pathLoc = stmt.columnText(6);
        row.complete = stmt.columnInt(8) == 1;
        row.wasRepeat = stmt.columnInt(9) == 1;
        row.wasNamed = stmt.columnInt(10) == 1;
        row.wasRenamed = stmt.columnInt(11) == 1;
        rows.push_back(std::move(row));
    }
    // A step error also ends the loop and is returned as false, after any rows already pushed.
    return step == DbStatement::Step::Done;
}

// A single statement whose one parameter is `value`.
bool writeOne(DbCon* con, const char* sql, std::int64_t value)
{
    if (!con) return false;
    DbStatement stmt(*con, sql);
    // Checking valid() first keeps a statement that failed to prepare from being bound or stepped.
    return stmt.valid() && stmt.bind(1, value) && stmt.stepDone();
}

}  // namespace

bool DbFolder::mk_tables()
{
    if (!m_con) return false;
    for (const char* sql : kCreateStatements) {
        if (!m_con->exec(sql)) return false;
    }
    return true;
}

bool DbFolder::addDigestColumn()
{
    if (!m_con) return false;
    // A zero-row select on md5 prepares only when the column exists, so the alter runs once and
    // later calls return true without writing.
    if (DbStatement(*m_con, "select md5 from files limit 0").valid()) return true;
    return m_con->exec("alter table files add column md5 text default '';");
}

bool DbFolder::add_fd(const FolderData& folder)
{
    if (!m_con) return false;
    DbStatement stmt(*m_con, "insert into folder(id,f_id,lenSvr,url,pathSvr,fileCount) values(?,?,?,?,?,?)");
    // The chain stops at the first failed bind without stepping, so a partly bound insert is never
    // run.
    return stmt.valid() && stmt.bind(1, folder.m_id) && stmt.bind(2, folder.f_id) && stmt.bind(3, folder.m_lenSvr) &&
           stmt.bind(4, folder.m_url) && stmt.bind(5, folder.m_pathSvr) &&
           stmt.bind(6, std::int64_t{folder.m_fileCount}) && stmt.stepDone();
}

// `list` is taken by value, so sorting leaves the caller's list in its order.
bool DbFolder::add_files(FileList list)
{
    if (!m_con) return false;
    // std::list::sort is stable: files of equal size keep their order.
    list.sort([](const std::shared_ptr<FileData>& a, const std::shared_ptr<FileData>& b) {
        // Sorts descending by server size: sizes 5, 9, 5 come out as 9, 5, 5, with the two 5s in
        // their first order.
        return a->m_lenSvr > b->m_lenSvr;
    });
    // repeat is written as the literal 0, and lenLoc and complete keep their column defaults.
    return bulkWrite(*m_con,
                     "insert into files(id,id_f,lenSvr,url,pathLoc,pathSvr,pathDB,nameLoc,queried,repeat,fields,"
                     "blockSize,lenSvrSec,encrypt,md5) values(?,?,?,?,?,?,?,?,?,0,?,?,?,?,?)",
                     list, [](DbStatement& stmt, const std::shared_ptr<FileData>& f) {
                         return stmt.bind(1, f->m_id) && stmt.bind(2, f->f_id) && stmt.bind(3, f->m_lenSvr) &&
                                stmt.bind(4, f->m_url) && stmt.bind(5, f->m_pathLoc) && stmt.bind(6, f->m_pathSvr) &&
                                stmt.bind(7, f->m_pathDB) && stmt.bind(8, f->m_nameLoc) &&
                                stmt.bind(9, flag(f->m_queried)) && stmt.bind(10, JsonTool::toString(f->m_fields)) &&
                                stmt.bind(11, std::int64_t{f->m_blockSize}) && stmt.bind(12, f->m_lenSvrSec) &&
                                stmt.bind(13, flag(f->m_encrypt)) && stmt.bind(14, f->m_md5);
                     });
}

bool DbFolder::update_url_fd(const FolderData& folder)
{
    // The update has no where clause, so every "folder" row gets this size; the same holds for the
    // file count below.
    return writeOne(m_con, "update folder set lenSvr=?;", folder.m_lenSvr);
}

bool DbFolder::update_url_fileCount(const FolderData& folder)
{
    return writeOne(m_con, "update folder set fileCount=?;", folder.m_fileCount);
}

bool DbFolder::update_infos(const std::vector<std::shared_ptr<FileData>>& files)
{
    if (!m_con) return false;
    return bulkWrite(*m_con, "update files set lenSvr=?,pathLoc=?,pathDB=?,queried=?,nameLoc=? where id_sql=?;", files,
                     [](DbStatement& stmt, const std::shared_ptr<FileData>& f) {
                         // queried is stored as 0 or 1 through flag, matching the == 1 test that
                         // fileOfRow reads it back with.
                         return stmt.bind(1, f->m_lenSvr) && stmt.bind(2, f->m_pathLoc) && stmt.bind(3, f->m_pathDB) &&
                                stmt.bind(4, flag(f->m_queried)) && stmt.bind(5, f->m_nameLoc) &&
                                stmt.bind(6, std::int64_t{f->m_idSql});
                     });
}

bool DbFolder::update_distinct(const AppConfig& cfg)
{
    if (!m_con) return false;
    DbTransaction transaction(*m_con);
    std::vector<FolderNames::Row> rows;
    std::vector<std::string> ids;
    // Creating "named" first lets the left join in readNameRows run on a database that no naming
    // pass has seen.
    if (!transaction.begun() || !m_con->exec(kCreateNamed) || !readNameRows(*m_con, rows, ids)) return false;
    FolderNames::settle(rows);

    // Only rows whose state changed are written: a row named before and still named with the same
    // renamed flag goes into no list, and a row that is no longer named is deleted from "named".
    std::vector<std::size_t> repeatChanged, moved, named, unnamed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FolderNames::Row& row = rows[i];
        if (row.repeat != row.wasRepeat) repeatChanged.push_back(i);
        if (row.moved) moved.push_back(i);
        if (row.named && (!row.wasNamed || row.renamed != row.wasRenamed)) named.push_back(i);
        if (!row.named && row.wasNamed) unnamed.push_back(i);
    }
    const auto idOf = [&rows](std::size_t i) { return std::int64_t{rows[i].idSql}; };
    // The updates run in the order repeat, paths, named inserts and named deletes; the first
    // failing one stops the chain before commit().
    return eachRow(*m_con, "update files set repeat=? where id_sql=?;", repeatChanged,
                   [&rows, &idOf](DbStatement& stmt, std::size_t i) {
                       return stmt.bind(1, flag(rows[i].repeat)) && stmt.bind(2, idOf(i));
                   }) &&
           eachRow(*m_con, "update files set pathLoc=?,nameLoc=?,pathDB=? where id_sql=?;", moved,
                   [&rows, &ids, &cfg, &idOf](DbStatement& stmt, std::size_t i) {
                       // nameLoc is the last component of the new path, so a path ending in "/d/a
                       // (2).txt" stores "a (2).txt". pathDB is derived from `cfg`, that path and
                       // the row's item id.
                       const std::string& path = rows[i].pathLoc;
                       return stmt.bind(1, path) && stmt.bind(2, std::filesystem::path(path).filename().string()) &&
                              stmt.bind(3, FileData::cfgPathOf(cfg, path, ids[i])) && stmt.bind(4, idOf(i));
                   }) &&
           eachRow(*m_con, "insert or replace into named(id_sql,renamed) values(?,?);", named,
                   [&rows, &idOf](DbStatement& stmt, std::size_t i) {
                       return stmt.bind(1, idOf(i)) && stmt.bind(2, flag(rows[i].renamed));
                   }) &&
           eachRow(*m_con, "delete from named where id_sql=?;", unnamed,
                   [&idOf](DbStatement& stmt, std::size_t i) { return stmt.bind(1, idOf(i)); }) &&
           transaction.commit();
}

bool DbFolder::read(FolderData& folder)
{
    if (!m_con) return false;
    DbStatement stmt(*m_con, "select id,f_id,lenLoc,lenSvr,url,pathSvr,fileCount,cmpCount from folder");
    const DbStatement::Step step = stmt.step();
    // On a step error nothing in `folder` is touched.
    if (step == DbStatement::Step::Error) return false;
    // Without a row the folder's own fields keep their values, but the count and the bytes below
    // are still written.
    if (step == DbStatement::Step::Row) {
        folder.m_id = stmt.columnText(0);
        folder.f_id = stmt.columnText(1);
        folder.m_lenSvr = stmt.columnInt64(3);
        folder.m_url = stmt.columnText(4);
        folder.m_pathSvr = stmt.columnText(5);
        folder.m_fileCount = stmt.columnInt(6);
    }
    // Finalized before the two scalar queries run on the same connection.
    stmt.finalize();
    const std::optional<int> cmpCount = CmpCount();
    const std::optional<std::int64_t> bytes = lenLoc();
    folder.m_cmpCount = cmpCount.value_or(0);
    folder.m_lenLoc = bytes.value_or(0);
    // A count or sum that could not be read has already been stored as 0 in `folder`, yet the
    // result is false.
    return step == DbStatement::Step::Row && cmpCount && bytes;
}

std::optional<int> DbFolder::CmpCount()
{
    const auto n = scalar("select count(*) from files where complete=1");
    // count(*) yields one row, so no value here means the statement could not be prepared or
    // stepped.
    return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
}

std::optional<int> DbFolder::fileCount()
{
    const auto n = scalar("select count(*) from files");
    return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
}

std::optional<int> DbFolder::repeatCount()
{
    const auto n = scalar("select count(*) from files where repeat=1");
    return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
}

std::optional<int> DbFolder::renameCount()
{
    const auto n = scalar("select count(*) from named where renamed=1");
    return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
}

std::optional<int> DbFolder::emptyCount()
{
    const auto n = scalar("select count(*) from files where lenSvr=0 and complete=1");
    return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
}

std::optional<int> DbFolder::queryCount()
{
    const auto n = scalar("select count(*) from files where queried=0");
    return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
}

std::optional<std::int64_t> DbFolder::lenLoc()
{
    return scalar("select sum(lenLoc) from files");
}

std::optional<std::int64_t> DbFolder::lenSvr()
{
    return scalar("select sum(lenSvr) from files");
}

bool DbFolder::process(const std::vector<RowBytes>& running)
{
    return save({}, running);
}

bool DbFolder::complete(const std::vector<int>& ids)
{
    return save(ids, {});
}

bool DbFolder::save(const std::vector<int>& completed, const std::vector<RowBytes>& running)
{
    if (!m_con) return false;
    DbTransaction transaction(*m_con);
    // Completed rows are written before running ones, so a row in both lists ends complete, with
    // the running byte count as its lenLoc.
    return transaction.begun() && writeComplete(completed) && writeProcess(running) && transaction.commit();
}

bool DbFolder::writeComplete(const std::vector<int>& ids)
{
    return eachRow(*m_con, "update files set lenLoc=lenSvr,complete=1 where id_sql=?", ids,
                   [](DbStatement& stmt, int id) { return stmt.bind(1, std::int64_t{id}); });
}

bool DbFolder::writeProcess(const std::vector<RowBytes>& running)
{
    return eachRow(*m_con, "update files set lenLoc=? where id_sql=?", running,
                   [](DbStatement& stmt, const RowBytes& row) {
                       return stmt.bind(1, row.second) && stmt.bind(2, std::int64_t{row.first});
                   });
}

std::optional<std::int64_t> DbFolder::scalar(const char* sql)
{
    if (!m_con) return std::nullopt;
    DbStatement stmt(*m_con, sql);
    // A sum over no rows is null, which reads as 0.
    if (!stmt.stepRow()) return std::nullopt;
    // A statement that prepared and stepped gives a value even when the column is null.
    return stmt.columnInt64(0);
}

std::shared_ptr<FileData> DbFolder::fileOfRow(const DbStatement& stmt, const std::shared_ptr<const AppConfig>& cfg)
{
    auto file = std::make_shared<FileData>(cfg);
    file->m_idSql = stmt.columnInt(0);
    file->m_id = stmt.columnText(1);
    file->f_id = stmt.columnText(2);
    file->m_lenLoc = stmt.columnInt64(3);
    file->m_lenSvr = stmt.columnInt64(4);
    file->m_url = stmt.columnText(5);
    file->m_pathLoc = stmt.columnText(6);
    file->m_pathSvr = stmt.columnText(7);
    file->m_pathDB = stmt.columnText(8);
    file->m_complete = stmt.columnInt(9) == 1;
    file->m_nameLoc = stmt.columnText(10);
    file->m_queried = stmt.columnInt(11) == 1;
    // Column 12 is "repeat", which is read into m_existed.
    file->m_existed = stmt.columnInt(12) == 1;
    file->setFields(stmt.columnText(13));
    file->m_blockSize = stmt.columnInt(14);
    file->m_lenSvrSec = stmt.columnInt64(15);
    file->m_encrypt = stmt.columnInt(16) == 1;
    // A database made before digests were kept has no such column.
    if (stmt.columnCount() > kDigestColumn) file->m_md5 = stmt.columnText(kDigestColumn);
    // The "files" table has no block count column, so every record read here starts with 0.
    file->m_blockCount = 0;
    return file;
}

}  // namespace brannix
