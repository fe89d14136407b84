#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vantor {
namespace Db {
class DbCon;
}  // namespace Db
}  // namespace Vantor

namespace quorel {

class FolderData;

// The fields the page gives one file of a folder: the file's id and its fields as compact JSON
// text.
struct ChildFields {
    std::string id;
    std::string fields;
};

// What a progress save writes for a file in flight.
struct RowProgress {
    std::int64_t lenSvr = 0;
    std::string fields;
};

// Folder-level reads and writes of a folder database. Every operation throws DbError when
// SQLite fails; the ones that open their own connection do nothing for a missing file.
class DbFolder {
public:
    explicit DbFolder(Vantor::Db::DbCon* con = nullptr) : m_con(con) {}

    // Restores the totals and the progress of `f` from its database: false (and `f` unchanged)
    // when the file is missing or has no root row.
    static bool read(FolderData& f);
    // Writes the root row of `fd` on `con`.
    static void insert(Vantor::Db::DbCon& con, const FolderData& fd);
    // Every file's server path becomes the folder's `m_pathSvr` (backslashes as "/"), "/", and
    // its relative path.
    static void updatePathSvr(const FolderData& f);
    // Replaces the stored fields of each file of `files`.
    static void updateChildsField(const FolderData& fd, const std::vector<ChildFields>& files);
    // True when a file row is larger than `limit` bytes.
    static bool anyFileOver(const FolderData& fd, std::int64_t limit);

    // One progress save, all or nothing: completed rows and the files in flight.
    void save(const std::vector<int>& cmpIds, const std::unordered_map<int, RowProgress>& works);
    // The two halves of a save, inside the caller's transaction.
    void cmpFiles(const std::vector<int>& ids);
    void process(const std::unordered_map<int, RowProgress>& files);

private:
    Vantor::Db::DbCon* m_con;
};

}  // namespace quorel
