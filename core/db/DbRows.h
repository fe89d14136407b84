#pragma once

#include "core/db/DbStatement.h"
#include "core/db/DbTransaction.h"

namespace Vantor {
namespace Db {

// Runs `sql` once per item inside the caller's transaction; `bindItem` binds an item's values and
// returns whether every bind succeeded. False at the first statement that fails.
template <typename Items, typename Bind>
bool eachRow(DbCon& con, const char* sql, const Items& items, Bind bindItem)
{
    DbStatement stmt(con, sql);
    if (!stmt.valid()) return false;
    for (const auto& item : items) {
        stmt.reset();
        if (!bindItem(stmt, item) || !stmt.stepDone()) return false;
    }
    return true;
}

// The same in a transaction of its own: all rows or none.
template <typename Items, typename Bind>
bool bulkWrite(DbCon& con, const char* sql, const Items& items, Bind bindItem)
{
    DbTransaction transaction(con);
    return transaction.begun() && eachRow(con, sql, items, bindItem) && transaction.commit();
}

}  // namespace Db
}  // namespace Vantor
