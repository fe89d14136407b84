/*
 * Wraps one sqlite3 handle in a unique_ptr whose Closer calls sqlite3_close, so the connection
 * ends with the object or at close(). open and openOrCreate only choose flags; both go through
 * openWith, which drops any earlier connection and sets the busy timeout. errorText and exec check
 * for a handle first and report "not open" or false without one.
 */
#include "core/db/DbCon.h"

#include <sqlite3.h>

namespace Vantor {
namespace Db {

namespace {

const int kBusyTimeoutMs = 5000;

}  // namespace

void DbCon::Closer::operator()(sqlite3* db) const
{
    sqlite3_close(db);
}

DbCon::~DbCon() = default;

bool DbCon::open(const std::string& path, Links links)
{
    // With Refuse, SQLITE_OPEN_NOFOLLOW makes SQLite reject a path that contains a symbolic link.
    const int noFollow = links == Links::Refuse ? SQLITE_OPEN_NOFOLLOW : 0;
    return openWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | noFollow);
}

bool DbCon::openOrCreate(const std::string& path, Threads threads)
{
    const int locking = threads == Threads::Shared ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX;
    return openWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | locking);
}

bool DbCon::openWith(const std::string& path, int flags)
{
    // A failed open therefore leaves the object closed, not holding the previous connection.
    close();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // SQLite hands out a handle even when opening failed; it must be closed as well.
    std::unique_ptr<sqlite3, Closer> owned(db);
    if (rc != SQLITE_OK) return false;
    // While another connection holds a lock, calls retry for up to 5000 ms before SQLite reports
    // the database busy.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    m_db = std::move(owned);
    return true;
}

void DbCon::close()
{
    m_db.reset();
}

std::string DbCon::errorText() const
{
    return m_db ? sqlite3_errmsg(m_db.get()) : "not open";
}

bool DbCon::exec(const char* sql)
{
    // The callback is null, so any rows the statements produce are discarded.
    return m_db && sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace Db
}  // namespace Vantor
