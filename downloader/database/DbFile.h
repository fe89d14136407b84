#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/db/DbTransaction.h"
#include "downloader/records/FileBlockData.h"

namespace Vantor {
namespace Db {
class DbCon;
}  // namespace Db
}  // namespace Vantor

namespace brannix {

using Vantor::Db::DbCon;

class FileData;

// The statements on the "file" and "blocks" tables of one download database. The owner keeps
// `m_con` open while calling them. Bulk writes run in one transaction: a failed statement
// rolls the whole write back and the call returns false.
class DbFile {
public:
    // Outcome of read().
    enum class ReadResult {
        Loaded,     // the row was read into the record
        NoRow,      // no "file" row (or no database): the record is unchanged
        OtherItem,  // the row belongs to another id (short names collide): the record is unchanged
    };

    explicit DbFile(DbCon* con = nullptr) : m_con(con) {}

    // Inserts the file row of `file`; true when the insert ran.
    bool add(const FileData& file);
    // Stores the record's received byte count in the file row.
    bool update(const FileData& file);
    // Reads the file row into `file` when its id is the record's id; the received byte count
    // is then recomputed from the blocks.
    ReadResult read(FileData& file);
    // Makes the tables of a new database and writes the block rows (see writeBlocks) and the
    // file row, in one transaction: one sync of the disk instead of one per statement.
    bool create(const FileData& file, std::int64_t length, int blockSize,
                Vantor::Db::DbTransaction::Sync sync = Vantor::Db::DbTransaction::Sync::Full);
    // Stores each block's received bytes (the blocks of the running requests).
    bool process(const FileBlockList& blocks);
    // Marks complete the blocks with these ids.
    bool complete(const std::vector<int>& ids);
    // Both of the above in one transaction: all rows or none, with the validator of the file's
    // version that those bytes are of (kept when empty).
    bool save(const std::vector<int>& completed, const FileBlockList& running,
              const std::string& validator = std::string());
    // The validator of the file's version that the received bytes are of; empty when none was
    // kept (also for a database made before validators were kept).
    std::string validator();
    // Forgets every received byte and the version they were of, in one transaction: the file
    // starts again from its first byte.
    bool restart();
    // Calls `done(offset, length)` for every complete block, in file order.
    void eachComplete(const std::function<void(std::int64_t, std::int64_t)>& done);
    // Number of complete blocks; 0 when it cannot be read.
    int blockCmpCount();
    // Number of block rows; 0 when it cannot be read.
    int blockCount();
    // Marks every block as not received at all (the file they were written to is gone).
    bool resetBlocks();
    // Bytes received over all blocks; 0 when there are no blocks.
    std::int64_t lenLoc();

    DbCon* m_con;

private:
    // Inserts the rows of a file of `length` bytes cut into blocks of `blockSize` bytes, the last
    // one shorter: b_index 0, 1, 2 ... with ids 1, 2, 3 ... for a new table, lenRecv 0. The rows
    // are computed while they are written; nothing proportional to their number is held.
    bool writeBlocks(std::int64_t length, int blockSize);
    // Replaces the kept validator; the table is made first in a database made before it existed.
    bool keepValidator(const std::string& validator);
};

}  // namespace brannix
