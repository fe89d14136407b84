#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Takes the place of the desktop's opener for "file" URLs while it lives, and records the URLs
// the program asked the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    OpenedUrls();
    ~OpenedUrls() override;

    QList<QUrl> urls;

public slots:
    void open(const QUrl& url);
};
