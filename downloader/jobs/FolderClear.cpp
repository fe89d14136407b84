/*
 * Empties a download's folder: it deletes the regular files that a FolderSeler pass lists below
 * the folder, but only after the folder is shown to lie strictly inside the download root. Both
 * paths are compared in resolved form, and removal failures are logged without stopping the pass.
 */
#include "downloader/jobs/FolderClear.h"

#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "core/util/LogText.h"
#include "downloader/jobs/FolderSeler.h"

namespace brannix {

namespace fs = std::filesystem;

// Compares whole path components and not string prefixes. For root /a/b, path /a/b/c passes
// because "c" is left over. Path /a/b fails because nothing is left over, and /a/bc fails because
// "bc" differs from "b".
bool FolderClear::strictlyInside(const std::string& path, const std::string& root)
{
    std::error_code ec;
    // Any path that is empty, missing or not a folder is refused before it is resolved.
    if (path.empty() || root.empty() || !fs::is_directory(path, ec) || !fs::is_directory(root, ec)) return false;
    const fs::path inner = fs::canonical(path, ec);
    if (ec) return false;
    const fs::path outer = fs::canonical(root, ec);
    if (ec) return false;
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) return false;
    }
    return i != inner.end();
}

bool FolderClear::clear(const std::string& path, const std::string& root)
{
    if (!strictlyInside(path, root)) {
        std::cout << "folder not cleared (not inside the download folder " << LogText::clip(root)
                  << "): " << LogText::clip(path) << std::endl;
        return false;
    }
    // The resolved path: a link naming the folder is walked where it leads, which was checked.
    std::error_code ec;
    // The folder is resolved again here, so the walk starts where the check ended.
    const std::string folder = fs::canonical(path, ec).string();
    if (ec) return false;
    // Files are collected first and deleted after the walk, so the listing never sees its own
    // deletions.
    std::vector<std::string> files;
    FolderSeler seler;
    seler.entFile.connect([&files](const std::string& file) { files.push_back(file); });
    seler.sel(folder);
    for (const std::string& file : files) {
        std::error_code removeError;
        // A missing file returns false with no error and is not logged.
        if (!fs::remove(file, removeError) && removeError)
            std::cerr << "not deleted: " << LogText::clip(file) << ": " << removeError.message() << std::endl;
    }
    return true;
}

}  // namespace brannix
