/*
 * Holds one prepared sqlite3_stmt and finalizes it through the Finalizer when the object goes or
 * at finalize(). A statement is used as bind, step until Done, then reset before the next round.
 * Column reads refer to the current row and are meaningful only after step returned Row.
 */
#include "core/db/DbStatement.h"

#include <sqlite3.h>

#include "core/db/DbCon.h"

namespace Vantor {
namespace Db {

void DbStatement::Finalizer::operator()(sqlite3_stmt* stmt) const
{
    sqlite3_finalize(stmt);
}

DbStatement::DbStatement(const DbCon& con, const char* sql)
{
    // On a closed connection the statement stays empty, so valid() is false and every step reports
    // an error.
    if (!con.isOpen()) return;
    sqlite3_stmt* stmt = nullptr;
    // The result code is not checked. A failed prepare leaves stmt null, and so does SQL that
    // holds only whitespace or comments. A length of -1 reads the SQL up to its NUL.
    sqlite3_prepare_v2(con.handle(), sql, -1, &stmt, nullptr);
    m_stmt.reset(stmt);
}

bool DbStatement::bind(int index, std::int64_t value)
{
    return sqlite3_bind_int64(m_stmt.get(), index, value) == SQLITE_OK;
}

bool DbStatement::bind(int index, const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string may change or go right after the
    // call.
    return sqlite3_bind_text(m_stmt.get(), index, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool DbStatement::bindUncopied(int index, const std::string& value)
{
    return sqlite3_bind_text(m_stmt.get(), index, value.c_str(), static_cast<int>(value.size()), SQLITE_STATIC) == SQLITE_OK;
}

DbStatement::Step DbStatement::step()
{
    if (!m_stmt) return Step::Error;
    switch (sqlite3_step(m_stmt.get())) {
    case SQLITE_ROW: return Step::Row;
    case SQLITE_DONE: return Step::Done;
    // Busy, constraint and every other code become Error.
    default: return Step::Error;
    }
}

bool DbStatement::stepRow()
{
    return m_stmt && sqlite3_step(m_stmt.get()) == SQLITE_ROW;
}

bool DbStatement::stepDone()
{
    return m_stmt && sqlite3_step(m_stmt.get()) == SQLITE_DONE;
}

void DbStatement::reset()
{
    sqlite3_reset(m_stmt.get());
    // Clearing the bindings sets every parameter to NULL, so an item that binds fewer values does
    // not inherit the last item's.
    sqlite3_clear_bindings(m_stmt.get());
}

int DbStatement::columnCount() const
{
    return sqlite3_column_count(m_stmt.get());
}

std::int64_t DbStatement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_stmt.get(), column);
}

int DbStatement::columnInt(int column) const
{
    return sqlite3_column_int(m_stmt.get(), column);
}

bool DbStatement::columnIsNull(int column) const
{
    return sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL;
}

std::string DbStatement::columnText(int column) const
{
    return std::string(columnView(column));
}

std::string_view DbStatement::columnView(int column) const
{
    const unsigned char* text = sqlite3_column_text(m_stmt.get(), column);
    // A NULL column gives a null pointer, which is returned as an empty view.
    if (!text) return std::string_view();
    // The byte count is read after the text call, so it is the length of that UTF-8 text.
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(m_stmt.get(), column)));
}

}  // namespace Db
}  // namespace Vantor
