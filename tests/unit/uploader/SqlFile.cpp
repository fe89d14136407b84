/*
 * Wraps a database connection for tests. The constructor either opens an existing file or creates
 * one and lays down the folder tables through DbMaker. Every query helper funnels through rows(),
 * which steps a prepared statement and renders each column as text. Failures throw
 * std::runtime_error carrying the SQL and SQLite's message.
 */
#include "tests/unit/uploader/SqlFile.h"

#include <memory>
#include <stdexcept>

#include <sqlite3.h>

#include "uploader/database/DbMaker.h"

namespace uploadertest {

SqlFile::SqlFile(const std::string& path, Mode mode)
{
    if (mode == Mode::Existing) {
        // A failed open does not throw here; callers learn of it through isOpen().
        m_con.open(path);
        return;
    }
    if (!m_con.openOrCreate(path)) throw std::runtime_error("cannot create " + path);
    quorel::DbMaker(&m_con).create();
}

void SqlFile::exec(const std::string& sql)
{
    if (!m_con.exec(sql.c_str())) throw std::runtime_error(sql + ": " + m_con.errorText());
}

std::vector<std::vector<std::string>> SqlFile::rows(const std::string& sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_con.handle(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(sql + ": " + m_con.errorText());
    // The statement is finalized on every exit from this method, including the throw after the
    // loop.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    std::vector<std::vector<std::string>> out;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(raw); ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
            // SQL NULL becomes "<null>", so it can be told apart from an empty string.
            row.push_back(text ? text : "<null>");
        }
        out.push_back(std::move(row));
    }
    // The loop stops on any code other than SQLITE_ROW; anything but SQLITE_DONE means the step
    // failed.
    if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + m_con.errorText());
    return out;
}

std::vector<std::string> SqlFile::column(const std::string& sql)
{
    std::vector<std::string> out;
    // A row with no columns makes at(0) throw std::out_of_range.
    for (const auto& row : rows(sql)) out.push_back(row.at(0));
    return out;
}

std::string SqlFile::value(const std::string& sql)
{
    const auto all = rows(sql);
    // An empty result throws rather than returning an empty string.
    if (all.empty()) throw std::runtime_error(sql + ": no row");
    return all.front().at(0);
}

}  // namespace uploadertest
