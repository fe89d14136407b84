/*
 * Makes a new download database's tables by running a fixed list of CREATE TABLE statements, in
 * order, on the held connection.
 */
#include "downloader/database/DbMaker.h"

#include "core/db/DbCon.h"

namespace brannix {

using Vantor::Db::DbCon;

namespace {

// Run in this order: blocks, complete, version, file. None says IF NOT EXISTS, so a table that
// already exists makes its statement an error.
const char* const kCreateStatements[] = {
    "create table blocks( id      integer PRIMARY KEY autoincrement,b_index integer default 0,"
    "offset  integer default 0,length  integer default 0,lenRecv integer default 0,b_cmp   integer default 0);",
    "create table complete(id integer);",
    "create table version(validator text);",
    "create table file( id\t\t\tchar(32),f_id\t\t\tchar(32),lenLoc\t\tinteger default 0,"
    "lenSvr\t\tinteger default 0,url\t\t\tvarchar(255),pathSvr\t\tvarchar(255),blockCount\tinteger default 0,"
    "fields\t\tvarchar(1000),blockSize\t\tinteger default 0,lenSvrSec\t\tinteger default 0,encrypt\t\tinteger default 0);",
};

}  // namespace

bool DbMaker::create()
{
    if (!m_con) return false;
    for (const char* sql : kCreateStatements) {
        // The first failure ends the run, and the tables made before it stay.
        if (!m_con->exec(sql)) return false;
    }
    return true;
}

}  // namespace brannix
