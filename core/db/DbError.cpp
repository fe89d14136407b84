/*
 * Builds exception messages as what, ": " and the connection's error text, e.g. "begin: not open".
 */
#include "core/db/DbError.h"

#include "core/db/DbCon.h"

namespace Vantor {
namespace Db {

DbError::DbError(const std::string& what, const DbCon& con) : std::runtime_error(what + ": " + con.errorText()) {}

void DbError::check(bool ok, const char* what, const DbCon& con)
{
    if (!ok) throw DbError(what, con);
}

}  // namespace Db
}  // namespace Vantor
