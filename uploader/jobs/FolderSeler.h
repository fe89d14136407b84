#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

#include <boost/signals2/signal.hpp>

namespace Vantor {
namespace Db {
class DbCon;
}  // namespace Db
}  // namespace Vantor

namespace quorel {

class AppConfig;
class FdFileAppender;
class FileData;
class FolderData;
class FolderFormFiles;

// Walks a folder tree once into the folder's new database: a row per accepted file, a row per
// sub-folder, and the totals. Every entry gets a fresh id and its parent's id, so that a server
// can rebuild the tree. The file-type filter, the per-file size limit and the file-count limit
// apply while walking. Links are followed, but a directory already entered (the same device and
// inode, e.g. through a link back to an ancestor) is skipped; an entry the file system refuses is
// logged and skipped.
class FolderSeler {
public:
    // (files so far, their bytes) after each accepted file, unless stopped.
    boost::signals2::signal<void(int, std::int64_t)> entProcess;
    // A limit stopped the walk: 9 (one file too large) or 10 (too many files).
    boost::signals2::signal<void(unsigned short)> entError;

    FolderSeler(std::shared_ptr<FolderData> fd, std::shared_ptr<std::atomic_bool> stoped,
                std::shared_ptr<const AppConfig> cfg);

    // Scans `rootPath` (one trailing "/" ignored) into a new database at the folder's
    // `m_pathCfg` and fills its totals. The rows found are written also when the walk was
    // stopped. With `forms`, the form of each file row written is added to it as the row is
    // written (while the walk goes on). Throws DbError when the database cannot be written.
    void sel(const std::string& rootPath, FolderFormFiles* forms = nullptr);

private:
    struct Walk;
    struct DirCloser {
        void operator()(DIR* dir) const;
    };
    using Dir = std::unique_ptr<DIR, DirCloser>;

    // The listing of `path`; null (with a log line) when it cannot be opened.
    static Dir openDir(const std::string& path);
    // The listing of the entry `name` of `parent`, whose path is `path`; null (with a log line)
    // when it cannot be opened.
    static Dir openDirAt(DIR* parent, const std::string& name, const std::string& path);
    void reSelectFolder(DIR* dir, const FileData& parent, Walk& walk);
    void addFile(std::int64_t size, const FileData& parent, Walk& walk);
    void addFolder(DIR* dir, const FileData& parent, Walk& walk);
    // Records the directory's identity: false when it was entered before (a link cycle).
    bool firstVisit(const struct stat& st, Walk& walk);
    bool stopped() const { return m_stoped->load(); }

    std::shared_ptr<std::atomic_bool> m_stoped;
    std::string m_rootPath;
    std::shared_ptr<FolderData> m_fd;
    std::shared_ptr<const AppConfig> m_cfg;
};

}  // namespace quorel
