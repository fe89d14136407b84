#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "engine/PageSource.h"

namespace Vantor {
namespace Db {
class DbCon;
class DbStatement;
}  // namespace Db
}  // namespace Vantor

namespace quorel {

class FileData;

// Pages through the file rows of a folder database in ascending row id, a page per query, so
// that memory stays flat for a folder of any size and no statement stays open between pages
// (writes on the same connection may come between them). Every read throws DbError on failure.
class FdFileReader : public engine::PageSource<std::shared_ptr<FileData>> {
public:
    // Which rows: all of them (the hash pass), or those not yet complete (the upload).
    enum class Rows { All, Incomplete };
    static const int kPageRows = 10;

    FdFileReader() = default;
    FdFileReader(Vantor::Db::DbCon* con, Rows rows, int pageRows = kPageRows);

    // The next row as a file item, or null after the last one (and for every later call).
    std::shared_ptr<FileData> next();
    // Appends the next page (at most `pageRows` items) to `files`; nothing after the last row.
    // Takes `m_mt` when it is set (the upload shares the file with the progress saver).
    void nextPage(std::list<std::shared_ptr<FileData>>& files) override;
    // Calls `visit` with each row not yet complete in ascending row id, read with one query
    // into one record reused from row to row (a folder's form lists every file). No write on
    // `con` may come while it runs.
    static void eachIncomplete(Vantor::Db::DbCon& con, const std::function<void(FileData&)>& visit);

    Vantor::Db::DbCon* con = nullptr;
    // The id of the last row read; -1 before the first.
    std::int64_t max_id = -1;
    std::mutex* m_mt = nullptr;

private:
    void readPage(std::list<std::shared_ptr<FileData>>& files);
    static std::shared_ptr<FileData> rowItem(const Vantor::Db::DbStatement& stmt);
    static void readRow(const Vantor::Db::DbStatement& stmt, FileData& f);

    Rows m_rows = Rows::Incomplete;
    int m_pageRows = kPageRows;
    bool m_end = false;
    std::list<std::shared_ptr<FileData>> m_page;
};

}  // namespace quorel
