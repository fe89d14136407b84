/*
 * Creates the empty schema of a folder database on the connection it was given, one CREATE
 * statement after another.
 */
#include "uploader/database/DbMaker.h"

#include "core/db/DbCon.h"
#include "core/db/DbError.h"

namespace quorel {

namespace {

// Run in this order: the file rows, the ids of completed rows, the sub-folder rows and the root
// row's totals.
const char* const kCreateStatements[] = {
    "create table files( id integer PRIMARY KEY autoincrement,pid char(32),pidRoot char(32),nameLoc varchar(255),"
    "pathLoc varchar(255),pathSvr varchar(255),pathRel varchar(255),f_id char(32),lenLoc integer default 0,"
    "lenSvr integer default 0,md5 char(40),complete integer default 0,fields varchar(1000));",
    "create table filesComplete(id integer);",
    "create table folders( id integer PRIMARY KEY autoincrement,nameLoc varchar(255),pathLoc varchar(255),"
    "pathRel varchar(255),f_id char(32),f_pid char(32),f_pidRoot char(32));",
    "create table root( f_id char(32),lenLoc integer default 0,lenSvr integer default 0,fileCount integer default 0,"
    "folderCount integer default 0,cmpCount integer default 0,blockSize integer default 0);",
};

}  // namespace

void DbMaker::create()
{
    // Stops at the first failure, so the tables after it are not created; a database that already
    // has one of these tables fails here.
    for (const char* sql : kCreateStatements) Vantor::Db::DbError::check(m_con->exec(sql), "create table", *m_con);
}

}  // namespace quorel
