/*
 * Reads file rows back as file items. next() hands them out one at a time from a page that
 * nextPage() refills, and each page is a fresh query that resumes after max_id. eachIncomplete()
 * walks every unfinished row in a single query without building items.
 */
#include "uploader/database/FdFileReader.h"

#include "core/db/DbCon.h"
#include "core/db/DbError.h"
#include "core/db/DbStatement.h"
#include "uploader/records/FileData.h"

namespace quorel {

using Vantor::Db::DbError;
using Vantor::Db::DbStatement;

namespace {

const char* const kAllRows =
    "select id,pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,lenSvr,md5,fields from files "
    "where id>? order by id limit ?";
const char* const kEveryIncompleteRow =
    "select id,pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,lenSvr,md5,fields from files "
    "where complete<>1 order by id";
const char* const kIncompleteRows =
    "select id,pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,lenSvr,md5,fields from files "
    "where complete<>1 and id>? order by id limit ?";

}  // namespace

FdFileReader::FdFileReader(Vantor::Db::DbCon* c, Rows rows, int pageRows)
    : con(c), m_rows(rows), m_pageRows(pageRows)
{
}

std::shared_ptr<FileData> FdFileReader::next()
{
    // After an empty page, m_end stops further queries, so every later call returns null at once.
    if (m_page.empty() && !m_end) nextPage(m_page);
    if (m_page.empty()) {
        m_end = true;
        return nullptr;
    }
    std::shared_ptr<FileData> f = std::move(m_page.front());
    m_page.pop_front();
    return f;
}

void FdFileReader::nextPage(std::list<std::shared_ptr<FileData>>& files)
{
    if (!m_mt) {
        readPage(files);
        return;
    }
    // The lock covers only the query; m_page belongs to this reader alone.
    std::lock_guard<std::mutex> lock(*m_mt);
    readPage(files);
}

void FdFileReader::readPage(std::list<std::shared_ptr<FileData>>& files)
{
    DbStatement stmt(*con, m_rows == Rows::All ? kAllRows : kIncompleteRows);
    // Keyset paging: with a page of 10 and max_id -1, the first query takes the ten lowest ids,
    // say 1 to 10, and the next one asks for id>10. An incomplete row that completes between pages
    // simply no longer matches.
    DbError::check(stmt.valid() && stmt.bind(1, max_id) && stmt.bind(2, std::int64_t(m_pageRows)),
                   "prepare file page", *con);
    DbStatement::Step step;
    while ((step = stmt.step()) == DbStatement::Step::Row) {
        files.push_back(rowItem(stmt));
        // Rows arrive in ascending id, so the last one read has the highest id.
        max_id = files.back()->m_sqlID;
    }
    DbError::check(step == DbStatement::Step::Done, "read file page", *con);
}

void FdFileReader::eachIncomplete(Vantor::Db::DbCon& con, const std::function<void(FileData&)>& visit)
{
    DbStatement stmt(con, kEveryIncompleteRow);
    DbError::check(stmt.valid(), "prepare file rows", con);
    // One record serves every row; visit must not keep it, because the next row overwrites it.
    FileData row{std::string()};
    DbStatement::Step step;
    while ((step = stmt.step()) == DbStatement::Step::Row) {
        readRow(stmt, row);
        visit(row);
    }
    DbError::check(step == DbStatement::Step::Done, "read file rows", con);
}

std::shared_ptr<FileData> FdFileReader::rowItem(const DbStatement& stmt)
{
    auto f = std::make_shared<FileData>(std::string());
    readRow(stmt, *f);
    return f;
}

// Assigns every member read (no allocation once the record's texts are long enough).
void FdFileReader::readRow(const DbStatement& stmt, FileData& f)
{
    f.m_id = stmt.columnView(7);
    f.m_sqlID = stmt.columnInt(0);
    f.m_pid = stmt.columnView(1);
    f.m_pidRoot = stmt.columnView(2);
    f.m_nameLoc = stmt.columnView(3);
    f.m_pathLoc = stmt.columnView(4);
    f.m_pathSvr = stmt.columnView(5);
    f.m_pathRel = stmt.columnView(6);
    f.m_lenLoc = stmt.columnInt64(8);
    f.m_lenSvr = stmt.columnInt64(9);
    f.m_md5 = stmt.columnView(10);
    // A null fields column leaves the record's fields empty rather than holding those of the
    // previous row.
    f.m_fields.clear();
    if (!stmt.columnIsNull(11)) f.setFields(stmt.columnText(11));
}

}  // namespace quorel
