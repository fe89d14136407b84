/*
 * Opens folders and files below a user-chosen folder without following links below it. placeOf
 * splits a path into the chosen folder and the names under it. openFolder opens that folder as an
 * ordinary path and enters each name from its parent's descriptor, and openFile opens the file by
 * name in the result. Failures come back as an empty descriptor, with errno as the failing call
 * left it.
 */
#include "core/io/ChosenFolder.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/io/RegularFile.h"

namespace Vantor {
namespace IO {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateFile = S_IRUSR | S_IWUSR;
constexpr mode_t kPrivateFolder = S_IRWXU;

// `path` without a trailing separator (but "/" stays "/").
fs::path withoutTrailingSeparator(const fs::path& path)
{
    const fs::path normal = path.lexically_normal();
    // lexically_normal keeps a trailing separator as an empty file name, so parent_path turns
    // "a/b/" into "a/b"; "/" is its own root and stays.
    return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

bool othersMayWrite(int folderFd)
{
    struct stat st {};
    return ::fstat(folderFd, &st) == 0 && (st.st_mode & S_IWOTH) != 0;
}

FileDescriptor openRoot(const std::string& root, bool make)
{
    // An empty root means the current folder; a failed create is left for open to report.
    const std::string path = root.empty() ? "." : root;
    if (make) {
        std::error_code ignored;
        fs::create_directories(path, ignored);
    }
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The folder `name` in `parent`, made first when `make`; never through a link, never one of
// another user.
FileDescriptor enter(const FileDescriptor& parent, const std::string& name, bool make)
{
    const mode_t mode = othersMayWrite(parent.get()) ? kPrivateFolder : 0777;
    if (make && ::mkdirat(parent.get(), name.c_str(), mode) != 0 && errno != EEXIST) return FileDescriptor();
    FileDescriptor folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder || ::fstat(folder.get(), &st) != 0) return FileDescriptor();
    // The owner is checked on the opened descriptor, so it is the same folder that is entered
    // next.
    if (st.st_uid != ::geteuid()) {
        errno = ChosenFolder::kForeignFolder;
        return FileDescriptor();
    }
    return folder;
}

}  // namespace

ChosenFolder::ChosenFolder(std::string root) : m_root(std::move(root)) {}

ChosenFolder::Place ChosenFolder::placeOf(const std::string& folder) const
{
    const fs::path target = withoutTrailingSeparator(folder);
    if (m_root.empty()) return Place{target.string(), {}};
    const fs::path root = withoutTrailingSeparator(m_root);
    const fs::path below = target.lexically_relative(root);
    // With root "/home/u/dl", "/home/u/dl/a/./b/" gives parts a and b. "/tmp/x" starts with ".."
    // relative to the root and counts as chosen itself. below is empty when only one of the two
    // paths is absolute.
    if (below.empty() || *below.begin() == "..") return Place{target.string(), {}};
    Place place{m_root, {}};
    for (const fs::path& part : below) {
        if (part != ".") place.parts.push_back(part.string());
    }
    return place;
}

FileDescriptor ChosenFolder::openFolder(const std::string& folder, bool make) const
{
    const Place place = placeOf(folder);
    FileDescriptor current = openRoot(place.root, make);
    for (const std::string& part : place.parts) {
        if (!current) break;
        // The move-assignment closes the parent only after enter has used it, and errno survives
        // that close.
        current = enter(current, part, make);
    }
    return current;
}

FileDescriptor ChosenFolder::openFile(const std::string& path, int flags, mode_t mode) const
{
    const fs::path file(path);
    const std::string name = file.filename().string();
    // "dl/" has an empty file name and is refused here.
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return FileDescriptor();
    }
    const FileDescriptor folder = openFolder(file.parent_path().string(), (flags & O_CREAT) != 0);
    if (!folder) return FileDescriptor();
    // E.g. mode 0644 becomes 0600 and 0444 becomes 0400.
    const mode_t created = othersMayWrite(folder.get()) ? (mode & kPrivateFile) : mode;
    return FileDescriptor(RegularFile::openAt(folder.get(), name, flags | O_NOFOLLOW, created));
}

std::string ChosenFolder::linkFreePath(const std::string& path) const
{
    const fs::path file(path);
    const Place place = placeOf(file.parent_path().string());
    // Only the chosen folder is resolved; the names below it are appended as they are.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(place.root.empty() ? "." : place.root.c_str(), nullptr),
                                                          &std::free);
    if (!real) return std::string();
    fs::path result(real.get());
    for (const std::string& part : place.parts) result /= part;
    return (result / file.filename()).string();
}

bool ChosenFolder::onlyUserWrites(const std::string& folder)
{
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & S_IWOTH) == 0;
}

}  // namespace IO
}  // namespace Vantor
