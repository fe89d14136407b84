#pragma once

namespace brannix {

class DbCon;

// A bulk write: "PRAGMA synchronous = OFF" and "begin" at construction; rolled back when the
// object goes without a successful commit(), so a failed save leaves the rows as they were.
class DbTransaction {
public:
    explicit DbTransaction(DbCon& con);
    ~DbTransaction();
    DbTransaction(const DbTransaction&) = delete;
    DbTransaction& operator=(const DbTransaction&) = delete;

    // True when "begin" succeeded.
    bool begun() const { return m_begun; }
    // Commits; true on success. A failed commit is rolled back by the destructor.
    bool commit();

private:
    DbCon& m_con;
    bool m_begun = false;
    bool m_committed = false;
};

}  // namespace brannix
