#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3_stmt;

namespace Vantor {
namespace Db {

class DbCon;

// One prepared statement, finalized when the object goes (or at finalize()).
class DbStatement {
public:
    DbStatement() = default;
    // Prepares `sql` on `con`; valid() tells whether that worked.
    DbStatement(const DbCon& con, const char* sql);

    bool valid() const { return m_stmt != nullptr; }
    void finalize() { m_stmt.reset(); }

    // True when the value was bound.
    bool bind(int index, std::int64_t value);
    bool bind(int index, const std::string& value);
    // Binds the text without a copy: it must stay as it is until the statement is reset.
    bool bindUncopied(int index, const std::string& value);
    enum class Step { Row, Done, Error };
    // Steps once and tells which of the three it was.
    Step step();
    // Steps once: true for a row (SQLITE_ROW).
    bool stepRow();
    // Steps once: true when the statement ran to its end (SQLITE_DONE).
    bool stepDone();
    // Clears the last step and the bindings, ready for the next item.
    void reset();

    // The number of columns of the statement's rows.
    int columnCount() const;
    std::int64_t columnInt64(int column) const;
    int columnInt(int column) const;
    bool columnIsNull(int column) const;
    // The text of a column; null reads back as an empty string.
    std::string columnText(int column) const;
    // The same text without a copy, valid until the next step.
    std::string_view columnView(int column) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };

    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
};

}  // namespace Db
}  // namespace Vantor
