#pragma once

#include <memory>
#include <string>

struct sqlite3;

namespace Vantor {
namespace Db {

// One SQLite connection to a database file, opened in serialized threading mode (unless asked
// otherwise) with a busy timeout of 5 s. The connection closes when the object goes; close() may
// come earlier.
class DbCon {
public:
    DbCon() = default;
    ~DbCon();
    DbCon(const DbCon&) = delete;
    DbCon& operator=(const DbCon&) = delete;

    // Whether a link in the path is followed.
    enum class Links { Follow, Refuse };

    // Opens an existing database read-write; a missing file is not created. True on success.
    // With Links::Refuse a path with a link in any of its parts is refused (SQLite's
    // SQLITE_OPEN_NOFOLLOW), the file itself included.
    bool open(const std::string& path, Links links = Links::Follow);
    // How threads may use the connection: Shared, any number at once (SQLite locks it on each
    // call); OneAtATime, one thread at a time, each handing it over to the next through a lock
    // or a thread's start or end (no lock per call: for bulk writes).
    enum class Threads { Shared, OneAtATime };

    // Opens the database read-write, creating the file when it does not exist yet.
    bool openOrCreate(const std::string& path, Threads threads = Threads::Shared);
    // Closes the connection when there is one; may be called any number of times.
    void close();
    // Runs one or more statements that return no rows; true when all succeeded.
    bool exec(const char* sql);

    // SQLite's text for the last failure on this connection ("not open" without one).
    std::string errorText() const;

    bool isOpen() const { return m_db != nullptr; }
    sqlite3* handle() const { return m_db.get(); }

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };

    bool openWith(const std::string& path, int flags);

    std::unique_ptr<sqlite3, Closer> m_db;
};

}  // namespace Db
}  // namespace Vantor
