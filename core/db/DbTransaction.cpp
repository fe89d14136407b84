/*
 * Sets the synchronous mode before "begin", because SQLite does not change it inside an open
 * transaction. The destructor rolls back only a transaction that began and was not committed.
 */
#include "core/db/DbTransaction.h"

#include "core/db/DbCon.h"

namespace Vantor {
namespace Db {

DbTransaction::DbTransaction(DbCon& con, Sync sync) : m_con(con)
{
    m_con.exec(sync == Sync::Full ? "PRAGMA synchronous = FULL; " : "PRAGMA synchronous = OFF; ");
    m_begun = m_con.exec("begin;");
}

DbTransaction::~DbTransaction()
{
    if (m_begun && !m_committed) m_con.exec("rollback;");
}

bool DbTransaction::commit()
{
    m_committed = m_begun && m_con.exec("commit;");
    return m_committed;
}

}  // namespace Db
}  // namespace Vantor
