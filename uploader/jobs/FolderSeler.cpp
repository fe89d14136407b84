#include "uploader/jobs/FolderSeler.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/db/DbCon.h"
#include "core/db/DbError.h"
#include "core/util/GuidTool.h"
#include "core/util/LogText.h"
#include "uploader/BizErrorCode.h"
#include "uploader/channel/AppConfig.h"
#include "uploader/database/DbFolder.h"
#include "uploader/database/DbMaker.h"
#include "uploader/database/FdDir.h"
#include "uploader/database/FdFileAppender.h"
#include "uploader/database/FolderFormFiles.h"
#include "uploader/records/FolderData.h"

namespace quorel {

using Vantor::Db::DbCon;
using Vantor::Db::DbError;

namespace {

void logSkipped(const std::string& path, const char* why)
{
    std::cerr << "scan skips " << LogText::clip(path) << ": " << why << std::endl;
}

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// `parent`'s relative path joined with `name` into `out`, reusing its storage.
void joinRelative(std::string& out, const FileData& parent, const std::string& name)
{
    out = parent.m_pathRel;
    if (!out.empty()) out += '/';
    out += name;
}

}  // namespace

void FolderSeler::DirCloser::operator()(DIR* dir) const
{
    closedir(dir);
}

FolderSeler::Dir FolderSeler::openDir(const std::string& path)
{
    Dir dir(opendir(path.c_str()));
    if (!dir) logSkipped(path, std::strerror(errno));
    return dir;
}

FolderSeler::Dir FolderSeler::openDirAt(DIR* parent, const std::string& name, const std::string& path)
{
    const int fd = openat(dirfd(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Dir dir(fd < 0 ? nullptr : fdopendir(fd));
    if (!dir) {
        logSkipped(path, std::strerror(errno));
        if (fd >= 0) close(fd);
    }
    return dir;
}

// The state of one walk: where rows go and what was seen. `path` and `name` hold the entry
// being looked at and `row` the file row being written, reused from file to file.
struct FolderSeler::Walk {
    FdFileAppender& files;
    std::list<std::shared_ptr<FileData>> folders;
    std::set<std::pair<dev_t, ino_t>> entered;
    int fileCount = 0;
    std::string path;
    std::string name;
    FileData row;
};

FolderSeler::FolderSeler(std::shared_ptr<FolderData> fd, std::shared_ptr<std::atomic_bool> stoped,
                         std::shared_ptr<const AppConfig> cfg)
    : m_stoped(std::move(stoped)), m_fd(std::move(fd)), m_cfg(std::move(cfg))
{
}

void FolderSeler::sel(const std::string& rootPath, FolderFormFiles* forms)
{
    m_rootPath = rootPath;
    if (m_rootPath.size() > 1 && m_rootPath.back() == '/') m_rootPath.pop_back();
    m_fd->m_pathLoc = m_rootPath;
    m_fd->m_fileCount = 0;
    m_fd->m_folderCount = 0;
    m_fd->m_lenLoc = 0;
    m_fd->m_pathCfg = m_fd->genCfgPath();

    DbCon con;
    // The walk and the row writer use the connection in turn (see FdFileAppender).
    DbError::check(con.openOrCreate(m_fd->m_pathCfg, DbCon::Threads::OneAtATime), "create folder database", con);
    DbMaker(&con).create();
    FdFileAppender::Written written;
    if (forms) written = [forms](FileData& f) { forms->add(f); };
    FdFileAppender appender(&con, std::move(written));
    appender.init();
    Walk walk{appender, {}, {}, 0, m_rootPath, {}, {}};
    walk.row.m_pidRoot = m_fd->m_id;
    struct stat root {};
    if (stat(m_rootPath.c_str(), &root) == 0 && firstVisit(root, walk)) {
        if (Dir dir = openDir(m_rootPath)) reSelectFolder(dir.get(), *m_fd, walk);
    }
    appender.commit();
    FdDir(&con).add(walk.folders);
    DbFolder::insert(con, *m_fd);
}

// Looks at each entry relative to the open folder (no path lookup from the root per entry);
// `walk.path` is the folder's path on entry and again on return.
void FolderSeler::reSelectFolder(DIR* dir, const FileData& parent, Walk& walk)
{
    const std::size_t folderLength = walk.path.size();
    while (!stopped()) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0) logSkipped(walk.path.substr(0, folderLength), std::strerror(errno));
            break;
        }
        if (isDotOrDotDot(entry->d_name)) continue;
        walk.name = entry->d_name;
        walk.path.resize(folderLength);
        walk.path += '/';
        walk.path += walk.name;
        struct stat st {};
        if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) {
            logSkipped(walk.path, std::strerror(errno));
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            if (m_cfg->enableFile(walk.name)) addFile(static_cast<std::int64_t>(st.st_size), parent, walk);
        } else if (S_ISDIR(st.st_mode)) {
            if (!firstVisit(st, walk)) {
                logSkipped(walk.path, "a folder already scanned (a link back into the tree)");
                continue;
            }
            // A folder that cannot be listed is skipped whole: no row for files nobody can read.
            if (Dir sub = openDirAt(dir, walk.name, walk.path)) addFolder(sub.get(), parent, walk);
        }
    }
    walk.path.resize(folderLength);
}

void FolderSeler::addFile(std::int64_t size, const FileData& parent, Walk& walk)
{
    FileData& file = walk.row;
    file.m_id = GuidTool::gen(true);
    file.m_pid = parent.m_id;
    file.m_pathLoc = walk.path;
    file.m_nameLoc = walk.name;
    joinRelative(file.m_pathRel, parent, walk.name);
    file.m_lenLoc = size;
    m_fd->m_lenLoc += file.m_lenLoc;
    m_fd->m_fileCount += 1;

    walk.fileCount += 1;
    walk.files.add(file);
    // The row is written before the limits are tested; one file reports only the first.
    if (m_cfg->fileSizeMax(file.m_lenLoc)) {
        *m_stoped = true;
        entError(errFdFileMax);
    } else if (m_cfg->fdCountMax(walk.fileCount)) {
        *m_stoped = true;
        entError(errFdCountMax);
    }
    if (!stopped()) entProcess(m_fd->m_fileCount, m_fd->m_lenLoc);
}

void FolderSeler::addFolder(DIR* dir, const FileData& parent, Walk& walk)
{
    auto folder = std::make_shared<FileData>();
    folder->m_isFile = false;
    folder->m_pid = parent.m_id;
    folder->m_pidRoot = m_fd->m_id;
    folder->m_pathLoc = walk.path;
    folder->m_nameLoc = walk.name;
    joinRelative(folder->m_pathRel, parent, walk.name);
    m_fd->m_folderCount += 1;
    walk.folders.push_back(folder);
    reSelectFolder(dir, *folder, walk);
}

bool FolderSeler::firstVisit(const struct stat& st, Walk& walk)
{
    return walk.entered.emplace(st.st_dev, st.st_ino).second;
}

}  // namespace quorel
