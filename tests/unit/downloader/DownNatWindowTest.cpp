/*
 * Tests how the downloader's dispatcher drives the desktop, with one page connection attached. A
 * JSON command goes in through handle_json, and every frame the dispatcher sends back is parsed
 * and collected in `frames`. Each test starts with an init command that points the download folder
 * at a scratch directory, then sends open_folder, open_path, open_file or open_child. For the
 * folder dialog, a polling timer is armed before the command is sent, because the dialog opens
 * later in a nested event loop and the test must act on it from inside that loop. OpenedUrls
 * records the paths the desktop was asked to open.
 */
#include "downloader/channel/DownNat.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include "shell/app/MainWindow.h"
#include "tests/support/ScratchDir.h"
#include "tests/unit/shell/OpenedUrls.h"
#include "tests/unit/shell/QtTestApp.h"

namespace {

namespace fs = std::filesystem;
using brannix::DownNat;

// A minimal window profile in which only the port and the tray tooltip are given values.
ProgramProfile profile()
{
    ProgramProfile p;
    p.defaultPort = 9700;
    p.trayToolTip = "tip";
    return p;
}

// The local paths of the URLs the desktop was asked to open.
std::vector<std::string> pathsOf(const QList<QUrl>& urls)
{
    std::vector<std::string> paths;
    for (const QUrl& url : urls) paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

// The downloader's dispatcher with the program's window, as one page connection sees them; the
// frames it sends are recorded as JSON.
class DownNatWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QtTestApp::ensure(); }

    void SetUp() override
    {
        // Frames are parsed back into JSON so that tests can compare whole objects instead of raw
        // text.
        nat->attach([this](const std::string& frame) {
            Json::Value v;
            Json::Reader().parse(frame, v);
            frames.push_back(v);
        });
        // The init command sets the configured Folder to the scratch directory, and its replies
        // are cleared so that each test starts with no recorded frames.
        send(R"({"name":"init","config":{"Folder":")" + scratch.path() + R"("}})");
        frames.clear();
    }

    void send(const std::string& command) { nat->handle_json(command); }

    // Once the folder dialog is open in its nested loop, runs `act` on it.
    static void whenDialogOpens(const std::function<void(QFileDialog&)>& act)
    {
        // Polling is needed because the dialog's exec loop blocks the code that opened it, so
        // nothing placed after the send could reach the dialog. The timer checks every 10 ms,
        // ignores a missing or hidden file dialog until the next tick, and frees itself with
        // deleteLater once it has acted.
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, act] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible()) return;
            // Stopping the timer before act runs keeps a later tick from running act a second time
            // while the dialog is closing.
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        });
        poll->start(10);
    }

    // A folder "item" of the download folder with its database, built by "init_folder".
    void initFolder()
    {
        // One file at the top and one in a subfolder give open_child both a flat match and a
        // nested match. The single init_file_cmp reply is asserted and then cleared.
        send(R"({"name":"init_folder","id":"fd1","nameLoc":"item","fileUrl":"http://127.0.0.1:1/f",)"
             R"("files":[{"pathRel":"a.txt","lenSvr":1},{"pathRel":"sub/b.txt","lenSvr":2}]})");
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_EQ(frames.back()["name"], "init_file_cmp");
        frames.clear();
    }

    MainWindow window{profile(), {}};
    testsupport::ScratchDir scratch;
    const std::shared_ptr<DownNat> nat = std::make_shared<DownNat>();
    std::vector<Json::Value> frames;
};

TEST_F(DownNatWindowTest, ChosenFolderBecomesTheDownloadFolder)
{
    const std::string chosen = scratch.file("new");
    fs::create_directory(chosen);
    bool checked = false;
    // Checks how the dialog is set up (title, no parent, directories only, starting at the home
    // folder). It then types "new" under the scratch path and accepts, so the chosen folder is
    // scratch/new, which was created just before.
    whenDialogOpens([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("选择下载路径"));
        EXPECT_EQ(dialog.parentWidget(), nullptr);
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog.testOption(QFileDialog::ShowDirsOnly));
        EXPECT_EQ(QDir(dialog.directory()).canonicalPath(),
                  QDir(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)).canonicalPath());
        dialog.setDirectory(QString::fromStdString(scratch.path()));
        dialog.findChild<QLineEdit*>("fileNameEdit")->setText("new");
        checked = true;
        static_cast<QDialog&>(dialog).accept();
    });
    send(R"({"name":"open_folder"})");
    EXPECT_TRUE(frames.empty()) << "the dialog runs after the handler returns";
    // The reply arrives only while pumpUntil runs the event loop, which is where the dialog and
    // the handler above actually run.
    ASSERT_TRUE(QtTestApp::pumpUntil([this] { return !frames.empty(); }));
    EXPECT_TRUE(checked);
    Json::Value expected;
    expected["name"] = "open_folder";
    expected["path"] = chosen;
    EXPECT_EQ(frames, std::vector<Json::Value>{expected});
    EXPECT_EQ(nat->config().getFolder(), chosen);

    // add_url now places a.iso under the chosen folder, which shows that later commands use the
    // new folder. Its reply is the second frame, after open_folder's.
    send(R"({"name":"add_url","id":"u1","fileUrl":"http://127.0.0.1:1/a.iso","nameLoc":"a.iso"})");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames.back()["name"], "add_url");
    EXPECT_EQ(frames.back()["pathLoc"], (fs::path(chosen) / "a.iso").string());
}

TEST_F(DownNatWindowTest, CancelledDialogChangesAndSendsNothing)
{
    bool cancelled = false;
    whenDialogOpens([&](QFileDialog& dialog) {
        cancelled = true;
        dialog.reject();
    });
    send(R"({"name":"open_folder"})");
    ASSERT_TRUE(QtTestApp::pumpUntil([&] { return cancelled; }));
    // Waits until the modal dialog is gone before checking that no frame was sent and that the
    // folder is unchanged.
    QtTestApp::pumpUntil([] { return QApplication::activeModalWidget() == nullptr; });
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(nat->config().getFolder(), scratch.path());
}

TEST_F(DownNatWindowTest, OpenPathAndOpenFileShowTheItemsFolderOnly)
{
    OpenedUrls opened;
    const std::string file = scratch.write("dl/a.iso", "a");
    // Both valid commands open the folder that holds the file, dl, and not the file itself. A path
    // under a file, a missing file and no path at all open nothing, so exactly two URLs are
    // expected and no frame is sent.
    send(R"({"name":"open_path","pathLoc":")" + file + R"("})");
    send(R"({"name":"open_file","pathLoc":")" + file + R"("})");
    // A "parent" that is a file would be run or opened by its application: refused.
    send(R"({"name":"open_path","pathLoc":")" + file + R"(/x"})");
    send(R"({"name":"open_file","pathLoc":")" + scratch.file("missing/a.iso") + R"("})");
    send(R"({"name":"open_path"})");
    EXPECT_EQ(pathsOf(opened.urls), (std::vector<std::string>{scratch.file("dl"), scratch.file("dl")}));
    EXPECT_TRUE(frames.empty());
}

TEST_F(DownNatWindowTest, OpenChildShowsTheFolderOfTheMatchingFile)
{
    ASSERT_NO_FATAL_FAILURE(initFolder());
    OpenedUrls opened;
    const std::string folder = R"("folder":{"id":"fd1","nameLoc":"item"})";
    // b.txt matches sub/b.txt by name and opens item/sub, and "/a.txt" opens item. An unmatched
    // name and an unknown folder id open nothing.
    send(R"({"name":"open_child",)" + folder + R"(,"file":"b.txt"})");
    send(R"({"name":"open_child",)" + folder + R"(,"file":"/a.txt"})");
    send(R"({"name":"open_child",)" + folder + R"(,"file":"nothing.txt"})");
    send(R"({"name":"open_child","folder":{"id":"unknown","nameLoc":"item"},"file":""})");
    EXPECT_EQ(pathsOf(opened.urls), (std::vector<std::string>{scratch.file("item/sub"), scratch.file("item")}));
    EXPECT_TRUE(frames.empty());
}

}  // namespace
