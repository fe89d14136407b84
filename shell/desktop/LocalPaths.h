#pragma once

#include <string>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class QMimeData;

// Turns the file names and URLs that Qt hands out into the plain local paths the dispatchers
// take, encoded as the file system expects them (QFile::encodeName).
class LocalPaths {
public:
    static std::string fromFileName(const QString& fileName);
    static std::vector<std::string> fromFileNames(const QStringList& fileNames);
    // The local files among `urls`, in their order; other URLs (http, ...) are left out.
    static std::vector<std::string> fromUrls(const QList<QUrl>& urls);
    // The local files among the URLs of `data`; none for null data or data without URLs.
    static std::vector<std::string> fromMimeData(const QMimeData* data);
    // The local files among the URLs of the system clipboard (the clipboard, not the selection).
    static std::vector<std::string> fromClipboard();
};
