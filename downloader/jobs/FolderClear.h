#pragma once

#include <string>

namespace brannix {

// Empties a download's local folder before it is downloaded again: every regular file below it
// is deleted, folders (empty ones too) stay. Only a folder strictly inside the download folder
// is cleared, and links are never followed, so nothing outside that folder is deleted.
class FolderClear {
public:
    // Deletes the regular files below `path` when `path` (links resolved) is a folder strictly
    // inside `root` (links resolved). A file that cannot be deleted is logged and skipped.
    // False, logged, when the folder is refused or missing.
    bool clear(const std::string& path, const std::string& root);

    // True when `path` and `root` are existing folders and `path`, links resolved, lies
    // strictly inside `root`, links resolved (the same folder does not count).
    static bool strictlyInside(const std::string& path, const std::string& root);
};

}  // namespace brannix
