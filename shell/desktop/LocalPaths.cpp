/*
 * Converts Qt file names, URLs, drag data and clipboard contents to local byte paths; every route
 * ends in fromFileName, so all results share its encoding.
 */
#include "shell/desktop/LocalPaths.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

std::string LocalPaths::fromFileName(const QString& fileName)
{
    // encodeName gives the bytes the local file system expects, which may differ from UTF-8.
    return QFile::encodeName(fileName).toStdString();
}

std::vector<std::string> LocalPaths::fromFileNames(const QStringList& fileNames)
{
    std::vector<std::string> paths;
    // One path per name, so the size is known up front.
    paths.reserve(static_cast<std::size_t>(fileNames.size()));
    for (const QString& name : fileNames) paths.push_back(fromFileName(name));
    return paths;
}

std::vector<std::string> LocalPaths::fromUrls(const QList<QUrl>& urls)
{
    std::vector<std::string> paths;
    for (const QUrl& url : urls) {
        // Non-local URLs are dropped, not turned into empty paths, so the result can be shorter
        // than `urls`.
        if (url.isLocalFile()) paths.push_back(fromFileName(url.toLocalFile()));
    }
    return paths;
}

std::vector<std::string> LocalPaths::fromMimeData(const QMimeData* data)
{
    // Null data is handled here, so callers may pass what Qt returns without checking it.
    if (data == nullptr || !data->hasUrls()) return {};
    return fromUrls(data->urls());
}

std::vector<std::string> LocalPaths::fromClipboard()
{
    // QClipboard::Clipboard picks the main clipboard, not the X11 selection.
    return fromMimeData(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
}
