#pragma once

#include <string>
#include <vector>

#include "core/db/DbCon.h"

namespace uploadertest {

// A folder database opened for a test: raw SQL in, rows of text out.
class SqlFile {
public:
    enum class Mode { Existing, Create };
    // Opens the existing database at `path` (isOpen() tells whether there was one), or with
    // Mode::Create creates it with the folder tables.
    explicit SqlFile(const std::string& path, Mode mode = Mode::Existing);

    bool isOpen() const { return m_con.isOpen(); }
    Vantor::Db::DbCon& con() { return m_con; }
    // Runs statements that return no rows; throws std::runtime_error with SQLite's text.
    void exec(const std::string& sql);
    // Every row of a query, each column as text ("<null>" for null).
    std::vector<std::vector<std::string>> rows(const std::string& sql);
    // The first column of each row.
    std::vector<std::string> column(const std::string& sql);
    // The first column of the first row.
    std::string value(const std::string& sql);

private:
    Vantor::Db::DbCon m_con;
};

}  // namespace uploadertest
