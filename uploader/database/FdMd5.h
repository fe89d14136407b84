#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Vantor {
namespace Db {
class DbCon;
}  // namespace Db
}  // namespace Vantor

namespace quorel {

// Stores the digests of the hash pass.
class FdMd5 {
public:
    explicit FdMd5(Vantor::Db::DbCon* con) : m_con(con) {}

    // (row id, digest) pairs; an empty digest leaves its row as it was. Rows are found by their
    // row id (the file id has no index: a folder of 100,000 files would scan the table per
    // digest). One transaction: throws DbError and writes nothing when SQLite fails.
    void update(const std::vector<std::pair<std::int64_t, std::string>>& md5s);

private:
    Vantor::Db::DbCon* m_con;
};

}  // namespace quorel
