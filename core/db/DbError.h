#pragma once

#include <stdexcept>
#include <string>

namespace Vantor {
namespace Db {

class DbCon;

// A failed SQLite call: what was being done and SQLite's own text for it.
class DbError : public std::runtime_error {
public:
    DbError(const std::string& what, const DbCon& con);

    // Throws a DbError for `what` unless `ok`.
    static void check(bool ok, const char* what, const DbCon& con);
};

}  // namespace Db
}  // namespace Vantor
