#pragma once

#include <memory>
#include <mutex>

#include "downloader/records/FileBlockData.h"
#include "core/db/DbStatement.h"
#include "engine/PageSource.h"

namespace Vantor {
namespace Db {
class DbCon;
}  // namespace Db
}  // namespace Vantor

namespace brannix {

using Vantor::Db::DbCon;
using Vantor::Db::DbStatement;


// Hands out the unfinished blocks of a download database. The worker pages with
// nextPage(): at most 10 blocks in id order per call, each page after the last id handed
// out, so every unfinished block comes out once per run while the table is being written.
// A page that cannot be read throws DbError.
class DbBlockReader : public engine::PageSource<std::shared_ptr<FileBlockData>> {
public:
    // A reader without a connection; the owner sets `m_con`, `max_id` and `m_mt` before paging.
    DbBlockReader() = default;
    // A reader that walks every block not listed in "complete" with next().
    explicit DbBlockReader(DbCon* con);

    // The next block of the walk, or an empty pointer at its end.
    std::shared_ptr<FileBlockData> next();
    // Ends the walk and releases its statement.
    void close();
    // Appends the next page of unfinished blocks to `list` and moves `max_id` past it, holding
    // `m_mt` when set.
    void nextPage(FileBlockList& list) override;

    DbCon* m_con = nullptr;
    DbStatement m_stmt;
    bool m_end = false;
    int max_id = -1;
    std::mutex* m_mt = nullptr;
};

}  // namespace brannix
