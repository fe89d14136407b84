#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/io/FileDescriptor.h"

namespace Vantor {
namespace IO {

// A folder that the user chose to download into, and the paths below it. The folder itself may be
// a link (the user made it); below it no link is followed: each folder is entered from its
// parent's descriptor (openat with O_NOFOLLOW | O_DIRECTORY), a missing one is made there
// (mkdirat), and files are opened with O_NOFOLLOW. A folder below it that another user owns is
// refused: its owner could swap what lies in it at any time. What is made in a folder that others
// may write is the user's alone (files 0600, folders 0700); elsewhere it gets the mode asked for,
// less the umask.
// A path that does not lie below the chosen folder (or none was chosen) counts as chosen itself:
// a folder as a whole, a file with its folder.
class ChosenFolder {
public:
    // The errno of a refused folder of another user.
    static constexpr int kForeignFolder = EPERM;

    explicit ChosenFolder(std::string root = std::string());

    // The folder `folder`, entered part by part below the chosen folder; missing folders are made
    // when `make` (the chosen folder itself as an ordinary path, links followed). Empty, with
    // errno set, when a part is a link (ENOTDIR), no folder (ENOTDIR), missing (ENOENT), owned by
    // another user (kForeignFolder) or cannot be made.
    FileDescriptor openFolder(const std::string& folder, bool make) const;
    // open(2) of the file `path` with O_NOFOLLOW added: its folder as openFolder(folder, flags has
    // O_CREAT) gives it, then the file by name in it (a link fails with ELOOP). Only a regular
    // file is kept (RegularFile::openAt). Empty, with errno set, on failure.
    FileDescriptor openFile(const std::string& path, int flags, mode_t mode) const;
    // `path` with the chosen folder replaced by its real path, so that an opener that refuses a
    // link in any part of a path (SQLite's SQLITE_OPEN_NOFOLLOW) takes a chosen folder that is a
    // link. Empty when the chosen folder cannot be resolved.
    std::string linkFreePath(const std::string& path) const;

    // True when `folder` (links followed) is a folder that this user owns and others may not write.
    static bool onlyUserWrites(const std::string& folder);

private:
    // A folder as the chosen folder it lies in and the names of the folders below it.
    struct Place {
        std::string root;
        std::vector<std::string> parts;
    };

    Place placeOf(const std::string& folder) const;

    std::string m_root;
};

}  // namespace IO
}  // namespace Vantor
