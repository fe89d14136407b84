/*
 * Tests that MainWindow's paste, openFiles and openFolder commands reach the SelectionTarget
 * methods of the command's dispatcher, and only when they should. Each test builds a SingleData
 * command for a RecordingTarget, calls the window, and then pumps Qt events with
 * QtTestApp::pumpUntil, because the recorded calls appear only once events run. The dialog tests
 * start a polling timer before opening a dialog. The dialog blocks the test body in its nested
 * loop, so the timer is the only way to act on it. The clipboard is cleared after each test so
 * that URLs set in one test never reach the next.
 */
#include "shell/app/MainWindow.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <gtest/gtest.h>

#include "shell/channel/Dispatcher.h"
#include "shell/desktop/SelectionTarget.h"
#include "tests/support/ScratchDir.h"
#include "tests/unit/shell/QtTestApp.h"

namespace {

using Paths = std::vector<std::string>;

// One call the window made on its dispatcher: the operation and its paths.
struct Call {
    // The name of the SelectionTarget method that was called, as passed to record.
    std::string op;
    Paths paths;
    // Lets EXPECT_EQ compare whole call lists, so both the order of calls and the exact paths
    // count.
    bool operator==(const Call& o) const { return op == o.op && paths == o.paths; }
};

// gtest finds this overload by argument-dependent lookup, so a failed comparison prints each call
// as op(paths) instead of raw bytes.
void PrintTo(const Call& c, std::ostream* os)
{
    *os << c.op << "(" << ::testing::PrintToString(c.paths) << ")";
}

// A dispatcher of an open connection that takes selections and records them; it can be told
// to throw.
class RecordingTarget : public Dispatcher, public SelectionTarget {
public:
    // Attaching with a sink that drops outgoing text makes this dispatcher count as an open
    // connection; the test of closed dispatchers detaches one to get the opposite case.
    RecordingTarget() { attach([](const std::string&) {}); }

    // Three filters separated by ";;", which the file dialog test expects back as three
    // nameFilters entries.
    std::string fileDialogFilter() const override { return "*.jpg *.png;;*.jpg;;*.png"; }
    // The folder dialog test expects this exact string as the dialog's title.
    std::string folderDialogTitle() const override { return "选择文件夹"; }
    // No start folder is given; each dialog test sets the directory itself before typing names.
    std::string folderDialogStart() const override { return std::string(); }
    void selFiles(const Paths& paths) override { record("selFiles", paths); }
    void selFolder(const std::string& path) override { record("selFolder", {path}); }
    void pastePaths(const Paths& paths) override { record("pastePaths", paths); }

    std::vector<Call> calls;
    bool fail = false;

private:
    // The call is recorded before any throw, so a selection that fails still appears in calls, and
    // the failure test counts on that.
    void record(const std::string& op, const Paths& paths)
    {
        calls.push_back({op, paths});
        if (fail) throw std::runtime_error("cannot read " + paths.front());
    }
};

// A dispatcher of the other program, which takes no selections.
class PlainDispatcher : public Dispatcher {};

ProgramProfile profile()
{
    ProgramProfile p;
    p.defaultPort = 9100;
    p.trayToolTip = "tip";
    return p;
}

class SelectionWindowTest : public ::testing::Test {
protected:
    // SetUpTestSuite runs before the first fixture is built, so the QApplication exists before any
    // MainWindow member is constructed.
    static void SetUpTestSuite() { QtTestApp::ensure(); }
    void TearDown() override { QGuiApplication::clipboard()->clear(QClipboard::Clipboard); }

    // Wraps the dispatcher with an empty second argument; the window then decides by the
    // dispatcher's type and attached state, as the tests below check.
    SingleData command(const std::shared_ptr<Dispatcher>& nat) { return SingleData(nat, ""); }

    static void setClipboardUrls(const QList<QUrl>& urls)
    {
        // The clipboard takes ownership of the mime data, which is why the pointer is released
        // rather than deleted.
        auto data = std::make_unique<QMimeData>();
        data->setUrls(urls);
        QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
    }

    // Once a file dialog is open in its nested loop, runs `act` on it; the dialog must then end.
    static void whenDialogOpens(const std::function<void(QFileDialog&)>& act)
    {
        // Polls every 10 ms because openFiles and openFolder block in the dialog's nested loop;
        // the timer has no parent and deletes itself through deleteLater once it finds a dialog.
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, act] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // Ticks that come before the dialog is shown, or while another modal widget is active,
            // do nothing, and polling goes on.
            if (dialog == nullptr || !dialog->isVisible()) return;
            // Stopping before act runs keeps act to a single call, even if act itself runs events.
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        });
        poll->start(10);
    }

    // Rejects every file dialog other than `first` that opens while `first` lives, so that a
    // dialog opened against the rules fails the test instead of waiting forever.
    static void rejectOtherDialogs(QFileDialog& first)
    {
        // Parented to the dialog, this timer is destroyed with it, so the watch ends exactly when
        // first goes away.
        auto* stray = new QTimer(&first);
        QObject::connect(stray, &QTimer::timeout, [&first] {
            auto* other = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // Rejecting ends the stray dialog's own loop, which returns control to first's loop.
            if (other != nullptr && other != &first) other->reject();
        });
        stray->start(5);
    }

    // Types `names` (quoted, as the dialog lists several) into the dialog's name field.
    static void typeNames(QFileDialog& dialog, const QStringList& names)
    {
        // ASSERT_NE in this void helper returns only from the helper; the test itself goes on and
        // later fails when the dialog gives nothing.
        auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        // For {"a.jpg", "b.png"} the field gets "a.jpg" "b.png" with both names quoted; a single
        // name goes in bare.
        edit->setText(names.size() == 1 ? names.front() : "\"" + names.join("\" \"") + "\"");
    }

    // A new window per test, built after SetUpTestSuite has created the QApplication.
    MainWindow window{profile(), {}};
    const std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>();
    testsupport::ScratchDir scratch;
};

TEST_F(SelectionWindowTest, PasteHandsTheClipboardsLocalPathsToTheDispatcher)
{
    const std::string file = scratch.write("a.txt", "a");
    // The http URL is not a local file and must be left out; the local file and the directory keep
    // their clipboard order.
    setClipboardUrls({QUrl::fromLocalFile(QString::fromStdString(file)), QUrl("http://host/b"),
                      QUrl::fromLocalFile(QString::fromStdString(scratch.path()))});
    SingleData data = command(target);
    window.paste(data);
    ASSERT_TRUE(QtTestApp::pumpUntil([this] { return !target->calls.empty(); }));
    EXPECT_EQ(target->calls, (std::vector<Call>{{"pastePaths", {file, scratch.path()}}}));
}

// Only the last command comes from an attached SelectionTarget. The pump stops at the first
// recorded call, so exact equality proves that none of the four earlier commands recorded
// anything.
TEST_F(SelectionWindowTest, CommandsOfClosedOrForeignDispatchersAreDropped)
{
    setClipboardUrls({QUrl::fromLocalFile("/tmp")});
    auto closed = std::make_shared<RecordingTarget>();
    SingleData ofClosed = command(closed);
    // The dispatcher is detached after the command is built, so the check must happen when the
    // command runs, not when it is made.
    closed->detach();
    SingleData ofOther = command(std::make_shared<PlainDispatcher>());
    window.paste(ofClosed);
    window.openFiles(ofOther);
    window.openFolder(ofOther);
    window.paste(ofOther);
    SingleData live = command(target);
    window.paste(live);
    ASSERT_TRUE(QtTestApp::pumpUntil([this] { return !target->calls.empty(); }));
    EXPECT_EQ(target->calls, (std::vector<Call>{{"pastePaths", {"/tmp"}}}));
    EXPECT_TRUE(closed->calls.empty());
}

TEST_F(SelectionWindowTest, AFailingSelectionIsLostAndTheNextOneRuns)
{
    setClipboardUrls({QUrl::fromLocalFile("/tmp")});
    SingleData data = command(target);
    target->fail = true;
    window.paste(data);
    // Pumping to exactly one call shows that the throwing paste was recorded; the second paste
    // with the same command then proves the window still takes selections after an exception.
    ASSERT_TRUE(QtTestApp::pumpUntil([this] { return target->calls.size() == 1; }));
    target->fail = false;
    window.paste(data);
    ASSERT_TRUE(QtTestApp::pumpUntil([this] { return target->calls.size() == 2; }));
}

TEST_F(SelectionWindowTest, FileDialogIsSetUpAndGivesTheChosenFiles)
{
    const std::string a = scratch.write("a.jpg", "a");
    const std::string b = scratch.write("b.png", "b");
    bool checked = false;
    whenDialogOpens([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("选择文件"));
        EXPECT_EQ(dialog.parentWidget(), nullptr);
        EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(dialog.viewMode(), QFileDialog::Detail);
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
        EXPECT_EQ(dialog.nameFilters(), (QStringList{"*.jpg *.png", "*.jpg", "*.png"}));
        // The directory is set before the names are typed, so the relative names resolve inside
        // the scratch directory.
        dialog.setDirectory(QString::fromStdString(scratch.path()));
        typeNames(dialog, {"a.jpg", "b.png"});
        checked = true;
        static_cast<QDialog&>(dialog).accept();
    });
    SingleData data = command(target);
    window.openFiles(data);
    ASSERT_TRUE(QtTestApp::pumpUntil([this] { return !target->calls.empty(); }));
    EXPECT_TRUE(checked);
    EXPECT_EQ(target->calls, (std::vector<Call>{{"selFiles", {a, b}}}));
}

TEST_F(SelectionWindowTest, FolderDialogIsSetUpAndGivesTheChosenFolder)
{
    // The folder gets one file, so the dialog can pick an existing, non-empty directory.
    const std::string folder = scratch.file("photos");
    scratch.write("photos/x.jpg", "x");
    bool checked = false;
    whenDialogOpens([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("选择文件夹"));
        EXPECT_EQ(dialog.parentWidget(), nullptr);
        EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(dialog.viewMode(), QFileDialog::Detail);
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog.testOption(QFileDialog::ShowDirsOnly));
        dialog.setDirectory(QString::fromStdString(scratch.path()));
        typeNames(dialog, {"photos"});
        checked = true;
        static_cast<QDialog&>(dialog).accept();
    });
    SingleData data = command(target);
    window.openFolder(data);
    ASSERT_TRUE(QtTestApp::pumpUntil([this] { return !target->calls.empty(); }));
    EXPECT_TRUE(checked);
    EXPECT_EQ(target->calls, (std::vector<Call>{{"selFolder", {folder}}}));
}

// While a dialog waits for the user, its nested loop delivers further commands: further dialogs
// and pastes are ignored, and a cancelled dialog gives nothing. A later command works again.
TEST_F(SelectionWindowTest, WhileADialogIsOpenFurtherSelectionsAreIgnored)
{
    setClipboardUrls({QUrl::fromLocalFile("/tmp")});
    SingleData data = command(target);
    bool cancelled = false;
    whenDialogOpens([&](QFileDialog& dialog) {
        // Installed first, so any second dialog that the following commands open is rejected
        // instead of blocking the test.
        rejectOtherDialogs(dialog);
        // These three commands arrive inside the first dialog's nested loop, which is the case
        // under test.
        window.paste(data);
        window.openFolder(data);
        window.openFiles(data);
        // The 50 ms delay lets the nested loop deliver the three commands before the dialog is
        // cancelled.
        QTimer::singleShot(50, &dialog, [&] {
            cancelled = true;
            dialog.reject();
        });
    });
    // Blocks in the dialog's loop until the timer cancels it; pumpUntil then only confirms that
    // the cancel ran.
    window.openFiles(data);
    ASSERT_TRUE(QtTestApp::pumpUntil([&] { return cancelled; }));
    // Equality with a single paste shows that the cancelled dialog and the three commands sent
    // while it was open recorded nothing.
    window.paste(data);
    ASSERT_TRUE(QtTestApp::pumpUntil([this] { return !target->calls.empty(); }));
    EXPECT_EQ(target->calls, (std::vector<Call>{{"pastePaths", {"/tmp"}}}));
}

}  // namespace
