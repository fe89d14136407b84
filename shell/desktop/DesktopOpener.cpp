/*
 * Checks that a path names an existing directory, then asks the desktop's URL opener to show it,
 * logging a clipped path on refusal or failure.
 */
#include "shell/desktop/DesktopOpener.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include <QDesktopServices>
#include <QFile>
#include <QUrl>

#include "core/util/LogText.h"

bool DesktopOpener::showFolder(const std::string& folder)
{
    std::error_code ec;
    // The error_code overload never throws: an unreadable or missing path reports false, so it is
    // refused like a regular file.
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        std::cout << "not a folder, not shown: " << LogText::clip(folder) << std::endl;
        return false;
    }
    // decodeName reverses the file-system encoding that LocalPaths applies with encodeName.
    const QUrl url = QUrl::fromLocalFile(QFile::decodeName(folder.c_str()));
    if (QDesktopServices::openUrl(url)) return true;
    std::cout << "the desktop could not show the folder " << LogText::clip(folder) << std::endl;
    return false;
}
