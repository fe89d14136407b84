#pragma once

#include <memory>
#include <optional>

#include "core/db/DbStatement.h"
#include "core/db/DbTransaction.h"

namespace Vantor {
namespace Db {
class DbCon;
}  // namespace Db
}  // namespace Vantor

namespace quorel {

class FileData;

// The scan's bulk insert of file rows: one transaction for the whole walk. A scan that does not
// reach commit() leaves no rows (the transaction is rolled back when the object goes).
class FdFileAppender {
public:
    explicit FdFileAppender(Vantor::Db::DbCon* con) : m_con(con) {}

    // Begins the transaction (without synchronous writes: a scan cut short is redone) and
    // prepares the insert. Every step below throws DbError when SQLite fails.
    void init();
    void add(const FileData& f);
    void commit();

private:
    Vantor::Db::DbCon* m_con;
    std::optional<Vantor::Db::DbTransaction> m_transaction;
    Vantor::Db::DbStatement cmd;
};

}  // namespace quorel
