#include "uploader/database/FdFileAppender.h"

#include "core/db/DbCon.h"
#include "core/db/DbError.h"
#include "uploader/records/FileData.h"

namespace quorel {

using Vantor::Db::DbError;
using Vantor::Db::DbStatement;
using Vantor::Db::DbTransaction;

void FdFileAppender::init()
{
    m_transaction.emplace(*m_con, DbTransaction::Sync::Off);
    DbError::check(m_transaction->begun(), "begin", *m_con);
    cmd = DbStatement(*m_con,
                      "insert into files(pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,md5) "
                      "values(?,?,?,?,?,?,?,?,?)");
    DbError::check(cmd.valid(), "prepare file insert", *m_con);
}

void FdFileAppender::add(const FileData& f)
{
    cmd.reset();
    const bool bound = cmd.bind(1, f.m_pid) && cmd.bind(2, f.m_pidRoot) && cmd.bind(3, f.m_nameLoc) &&
                       cmd.bind(4, f.m_pathLoc) && cmd.bind(5, f.m_pathRel) && cmd.bind(6, f.m_pathRel) &&
                       cmd.bind(7, f.m_id) && cmd.bind(8, f.m_lenLoc) && cmd.bind(9, f.m_md5);
    DbError::check(bound && cmd.stepDone(), "insert file row", *m_con);
}

void FdFileAppender::commit()
{
    cmd.finalize();
    DbError::check(m_transaction && m_transaction->commit(), "commit file rows", *m_con);
    m_transaction.reset();
}

}  // namespace quorel
