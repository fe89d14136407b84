#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Vantor {
namespace Db {
class DbCon;
class DbStatement;
}  // namespace Db
}  // namespace Vantor

namespace brannix {

using Vantor::Db::DbCon;

class AppConfig;
class FileData;
class FolderData;

using FileList = std::list<std::shared_ptr<FileData>>;

// The statements on a folder download database: one "files" row per file of the folder, one
// "folder" row for the folder itself. The owner keeps `m_con` open while calling them. Every
// value is bound, every result checked: a write that fails returns false and, when it is a bulk
// write, is rolled back whole; a count or sum that cannot be read is nothing.
class DbFolder {
public:
    // What a progress save writes for a file in flight: its row and the bytes it holds.
    using RowBytes = std::pair<int, std::int64_t>;

    explicit DbFolder(DbCon* con = nullptr) : m_con(con) {}

    // Creates "files", "complete" and "folder", each only after the previous one succeeded.
    bool mk_tables();
    // Adds the "md5" column to the "files" table of a database made before it existed.
    bool addDigestColumn();
    // Inserts the folder row of `folder`.
    bool add_fd(const FolderData& folder);
    // Inserts one row per file, largest first (equal sizes keep their order), in one transaction.
    bool add_files(FileList list);
    // The folder's size after probing.
    bool update_url_fd(const FolderData& folder);
    // The folder's number of files.
    bool update_url_fileCount(const FolderData& folder);
    // Writes the probed size, local path, database path, queried flag and name of each file.
    bool update_infos(const std::vector<std::shared_ptr<FileData>>& files);
    // Marks the rows that repeat another row's resource (repeat = 1) and gives the rows whose
    // local paths meet distinct ones (FolderNames), the database path of a renamed file named
    // after its new name under `cfg`. Rows without a name yet are left out. Which rows were
    // kept, and which of them renamed, is recorded in the table "named", so that the next pass
    // keeps their names.
    bool update_distinct(const AppConfig& cfg);
    // Reads the folder row into `folder` (true when there was one), then its completed count and
    // bytes on disk from the files table, whether or not the row was there. False also when a
    // read failed.
    bool read(FolderData& folder);

    std::optional<int> CmpCount();
    std::optional<int> fileCount();
    std::optional<int> repeatCount();
    // Files given another name because theirs met another file's; no value for a database that
    // no naming pass has seen.
    std::optional<int> renameCount();
    std::optional<int> emptyCount();
    std::optional<int> queryCount();
    std::optional<std::int64_t> lenLoc();
    std::optional<std::int64_t> lenSvr();

    // Stores the bytes of the files in flight, in one transaction.
    bool process(const std::vector<RowBytes>& running);
    // Marks these rows complete (lenLoc = lenSvr), in one transaction.
    bool complete(const std::vector<int>& ids);
    // One progress save, all or nothing: the completed rows, then the files in flight.
    bool save(const std::vector<int>& completed, const std::vector<RowBytes>& running);

    // The record of a "files" row selected with "select *" (every column, table order).
    static std::shared_ptr<FileData> fileOfRow(const Vantor::Db::DbStatement& stmt,
                                               const std::shared_ptr<const AppConfig>& cfg);

    DbCon* m_con;

private:
    bool writeComplete(const std::vector<int>& ids);
    bool writeProcess(const std::vector<RowBytes>& running);
    std::optional<std::int64_t> scalar(const char* sql);
};

}  // namespace brannix
