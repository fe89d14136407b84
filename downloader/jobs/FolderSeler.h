#pragma once

#include <string>

#include <boost/signals2/signal.hpp>

namespace brannix {

// Walks a local folder tree and reports every regular file below it once, depth first, each
// folder's entries in the order the file system lists them. Links are not followed: a link (to
// a file or a folder) is neither reported nor walked, so the walk never leaves the folder. A
// folder or entry the file system refuses is logged and skipped; the walk goes on.
class FolderSeler {
public:
    // One regular file found, by its full path.
    boost::signals2::signal<void(const std::string&)> entFile;

    // Walks `rootPath`, less one trailing '\' and then one trailing '/'.
    void sel(const std::string& rootPath);
    // Walks one folder and, before each next entry, every folder inside it.
    void reSelectFolder(const std::string& folder);

    std::string m_rootPath;
};

}  // namespace brannix
