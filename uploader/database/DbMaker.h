#pragma once

namespace Vantor {
namespace Db {
class DbCon;
}  // namespace Db
}  // namespace Vantor

namespace quorel {

// Creates the tables of a folder database: files, filesComplete, folders and root.
class DbMaker {
public:
    explicit DbMaker(Vantor::Db::DbCon* con) : m_con(con) {}

    // Runs the four CREATE statements in that order; throws DbError when one fails.
    void create();

private:
    Vantor::Db::DbCon* m_con;
};

}  // namespace quorel
