/*
 * Wraps writes in one transaction that is rolled back on destruction unless commit() succeeded.
 */
#include "downloader/database/DbTransaction.h"

#include "downloader/database/DbCon.h"

namespace brannix {

DbTransaction::DbTransaction(DbCon& con) : m_con(con)
{
    m_con.exec("PRAGMA synchronous = FULL; ");
    m_begun = m_con.exec("begin;");
}

DbTransaction::~DbTransaction()
{
    if (m_begun && !m_committed) m_con.exec("rollback;");
}

bool DbTransaction::commit()
{
    // Without a begun transaction, commit is never sent and false comes back.
    m_committed = m_begun && m_con.exec("commit;");
    return m_committed;
}

}  // namespace brannix
