/*
 * Tests LocalPaths::fromClipboard, which takes the URLs on the system clipboard and keeps only
 * local file paths, in clipboard order. Each test puts its own QMimeData on the clipboard, and
 * TearDown clears it so that no test sees another's data.
 */
#include "shell/desktop/LocalPaths.h"

#include <memory>
#include <string>
#include <vector>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

#include "tests/unit/shell/QtTestApp.h"

namespace {

class LocalPathsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QtTestApp::ensure(); }
    void TearDown() override { QGuiApplication::clipboard()->clear(QClipboard::Clipboard); }

    // Puts `data` on the system clipboard, which takes it over.
    static void setClipboard(std::unique_ptr<QMimeData> data)
    {
        QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
    }

    static std::unique_ptr<QMimeData> urls(const QList<QUrl>& list)
    {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(list);
        return data;
    }
};

TEST_F(LocalPathsTest, KeepsTheLocalFilesOfTheClipboardInOrder)
{
    // The http and ftp URLs are dropped, the percent-encoded file URL comes back with a space, and
    // the non-ASCII path comes back as UTF-8.
    setClipboard(urls({QUrl::fromLocalFile("/tmp/b dir"), QUrl("http://host/x.txt"),
                       QUrl::fromLocalFile(QString::fromUtf8("/tmp/图片 1.jpg")), QUrl("ftp://host/y"),
                       QUrl("file:///tmp/a%20b.txt")}));

    EXPECT_EQ(LocalPaths::fromClipboard(),
              (std::vector<std::string>{"/tmp/b dir", "/tmp/图片 1.jpg", "/tmp/a b.txt"}));
}

TEST_F(LocalPathsTest, AClipboardWithoutLocalFileUrlsGivesNothing)
{
    auto text = std::make_unique<QMimeData>();
    // Text that looks like a path is not a URL, so it gives nothing.
    text->setText("/tmp/a.txt");
    setClipboard(std::move(text));
    EXPECT_TRUE(LocalPaths::fromClipboard().empty());

    setClipboard(urls({QUrl("https://host/a.txt")}));
    EXPECT_TRUE(LocalPaths::fromClipboard().empty());

    // An empty clipboard gives an empty vector as well.
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    EXPECT_TRUE(LocalPaths::fromClipboard().empty());
}

}  // namespace
