#pragma once

#include <list>
#include <memory>

namespace Vantor {
namespace Db {
class DbCon;
}  // namespace Db
}  // namespace Vantor

namespace quorel {

class FileData;

// The rows of a folder's sub-folders.
class FdDir {
public:
    explicit FdDir(Vantor::Db::DbCon* con) : m_con(con) {}

    // Inserts one row per folder item in one transaction; throws DbError (nothing written).
    void add(const std::list<std::shared_ptr<FileData>>& fs);
    // Appends an item per row, in row order; throws DbError.
    void read(std::list<std::shared_ptr<FileData>>& fs);

private:
    Vantor::Db::DbCon* m_con;
};

}  // namespace quorel
