/*
 * Trims the root, then recurses folder by folder with std::filesystem, raising entFile on the
 * walking thread for each regular file. The iterator and status calls use the error_code
 * overloads, so their failures are logged and skipped rather than thrown. m_rootPath keeps the
 * trimmed root after sel returns.
 */
#include "downloader/jobs/FolderSeler.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/util/LogText.h"

namespace brannix {

namespace fs = std::filesystem;

namespace {

void dropTrailing(std::string& path, char c)
{
    // Removes at most one character, so "dir//" keeps one slash.
    if (!path.empty() && path.back() == c) path.pop_back();
}

void logSkipped(const std::string& what, const std::error_code& ec)
{
    std::cerr << "skipped while walking: " << LogText::clip(what) << ": " << ec.message() << std::endl;
}

}  // namespace

void FolderSeler::sel(const std::string& rootPath)
{
    m_rootPath = rootPath;
    // The order matters: "dir/\" loses both characters, while "dir\/" loses only the '/' and walks
    // "dir\".
    dropTrailing(m_rootPath, '\\');
    dropTrailing(m_rootPath, '/');
    reSelectFolder(m_rootPath);
}

void FolderSeler::reSelectFolder(const std::string& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        logSkipped(folder, ec);
        return;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::path path = it->path();
        // The entry itself, not what a link points to.
        std::error_code statusError;
        // Because it reads the entry and not its target, a link is neither a regular file nor a
        // directory here and falls through both branches. Sockets, devices and other types are
        // skipped without a log.
        const fs::file_status status = it->symlink_status(statusError);
        if (statusError) {
            logSkipped(path.string(), statusError);
        } else if (fs::is_regular_file(status)) {
            entFile(path.string());
        } else if (fs::is_directory(status)) {
            // The recursion goes as deep as the folders nest.
            reSelectFolder(path.string());
        }
    }
    if (ec) logSkipped(folder, ec);
}

}  // namespace brannix
