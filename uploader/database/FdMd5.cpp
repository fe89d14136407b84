/*
 * Writes the hash pass's digests into the files table by row id, under one transaction.
 */
#include "uploader/database/FdMd5.h"

#include "core/db/DbCon.h"
#include "core/db/DbError.h"
#include "core/db/DbStatement.h"
#include "core/db/DbTransaction.h"

namespace quorel {

using Vantor::Db::DbError;
using Vantor::Db::DbStatement;
using Vantor::Db::DbTransaction;

void FdMd5::update(const std::vector<std::pair<std::int64_t, std::string>>& md5s)
{
    DbTransaction transaction(*m_con);
    DbError::check(transaction.begun(), "begin", *m_con);
    DbStatement stmt(*m_con, "update files set md5=@md5 where id=@id;");
    DbError::check(stmt.valid(), "prepare digest update", *m_con);
    for (const auto& [row, md5] : md5s) {
        // Skipped rows keep the digest they already had.
        if (md5.empty()) continue;
        stmt.reset();
        // Named parameters are numbered in order of appearance, so @md5 is 1 and @id is 2.
        DbError::check(stmt.bind(1, md5) && stmt.bind(2, row) && stmt.stepDone(), "store digest", *m_con);
    }
    stmt.finalize();
    DbError::check(transaction.commit(), "commit digests", *m_con);
}

}  // namespace quorel
