/*
 * Registers itself as the file URL handler while alive and appends each URL it is asked to open.
 */
#include "tests/unit/shell/OpenedUrls.h"

#include <QDesktopServices>

OpenedUrls::OpenedUrls()
{
    QDesktopServices::setUrlHandler("file", this, "open");
}

OpenedUrls::~OpenedUrls()
{
    QDesktopServices::unsetUrlHandler("file");
}

void OpenedUrls::open(const QUrl& url)
{
    urls.append(url);
}
