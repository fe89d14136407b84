#pragma once

namespace brannix {

class DbCon;

// A bulk write: "PRAGMA synchronous = FULL" and "begin" at construction; rolled back when the
// object goes without a successful commit(), so a failed save leaves the rows as they were.
// Synchronous writes keep the database whole after a power cut (without them a commit cut
// short can corrupt it, and the download could not resume at all); they cost a few syncs of a
// small file per save.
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
