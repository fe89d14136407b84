#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/db/DbStatement.h"
#include "core/db/DbTransaction.h"
#include "uploader/records/FileData.h"

namespace Vantor {
namespace Db {
class DbCon;
}  // namespace Db
}  // namespace Vantor

namespace quorel {

// The scan's bulk insert of file rows: one transaction for the whole walk. The rows are handed
// over in batches to a thread of its own that writes them while the walk goes on (at most one
// batch waits, so memory stays flat), and the connection is used by that thread alone until
// commit(). A scan that does not reach commit() leaves no rows (the transaction is rolled back
// when the object goes).
class FdFileAppender {
public:
    // Sees each file row once it is written, on the writing thread, as the row reads back from
    // the database (its row id aside).
    using Written = std::function<void(FileData&)>;

    explicit FdFileAppender(Vantor::Db::DbCon* con, Written written = nullptr)
        : m_con(con), m_written(std::move(written))
    {
    }
    ~FdFileAppender();

    FdFileAppender(const FdFileAppender&) = delete;
    FdFileAppender& operator=(const FdFileAppender&) = delete;

    // Begins the transaction (without synchronous writes: a scan cut short is redone), prepares
    // the insert and starts the writing thread. Every step below throws DbError when SQLite
    // fails; add() throws the failure of an earlier row.
    void init();
    void add(const FileData& f);
    // Writes every row handed over, then commits.
    void commit();

private:
    struct Row {
        std::string pid;
        std::string pidRoot;
        std::string nameLoc;
        std::string pathLoc;
        std::string pathRel;
        std::string id;
        std::string md5;
        std::int64_t lenLoc = 0;
    };
    struct Batch {
        std::vector<Row> rows;
        std::size_t count = 0;
    };

    // Waits until the writer has taken the previous batch, then gives it the one being filled.
    void handOver();
    void writeBatches();
    // Inserts `count` rows with `stmt`, made for that many.
    void insert(Vantor::Db::DbStatement& stmt, const Row* rows, std::size_t count);
    // Hands `row` to m_written in the form it reads back in.
    void tellWritten(const Row& row);
    void stopWriter();

    Vantor::Db::DbCon* m_con;
    Written m_written;
    FileData m_stored{std::string()};  // the writer's, reused from row to row
    std::optional<Vantor::Db::DbTransaction> m_transaction;
    Vantor::Db::DbStatement cmd;           // one row
    Vantor::Db::DbStatement m_insertMany;  // kRowsPerInsert rows

    Batch m_filling;  // the walk's
    Batch m_writing;  // the writer's
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Batch m_handed;  // the rest under m_mutex
    bool m_closing = false;
    std::exception_ptr m_failure;
    std::thread m_writer;
};

}  // namespace quorel
