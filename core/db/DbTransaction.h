#pragma once

namespace Vantor {
namespace Db {

class DbCon;

// A bulk write: the synchronous mode and "begin" at construction; rolled back when the object
// goes without a successful commit(), so a failed save leaves the rows as they were.
// Synchronous writes keep the database whole after a power cut (without them a commit cut
// short can corrupt it, and a transfer could not resume at all); they cost a few syncs of a
// small file per save. A write that is redone from scratch after a crash anyway (a folder scan)
// may go without them.
class DbTransaction {
public:
    enum class Sync { Full, Off };

    explicit DbTransaction(DbCon& con, Sync sync = Sync::Full);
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

}  // namespace Db
}  // namespace Vantor
