#pragma once

namespace Vantor {
namespace Db {
class DbCon;
}  // namespace Db
}  // namespace Vantor

namespace brannix {

using Vantor::Db::DbCon;


// Creates the tables of a new download database.
class DbMaker {
public:
    explicit DbMaker(DbCon* con = nullptr) : m_con(con) {}

    // Creates "blocks", "complete" and "file" in this order, each only after the previous one
    // succeeded; true when all three were made.
    bool create();

    DbCon* m_con;
};

}  // namespace brannix
