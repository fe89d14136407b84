/*
 * Tests MainWindow's starting state, its tray and close behaviour, and how it ends the Qt event
 * loop. profile() builds the ProgramProfile every window here is made from. runLoopWith posts an
 * action and runs QApplication::exec. A 10-second guard timer exits with 99, so a loop that the
 * window never ends fails the test instead of hanging it.
 */
#include "shell/app/MainWindow.h"

#include <thread>

#include <QApplication>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include "shell/app/AppBiz.h"
#include "tests/unit/shell/QtTestApp.h"

namespace {

ProgramProfile profile()
{
    ProgramProfile p;
    p.defaultPort = 9100;
    p.trayToolTip = "tip";
    p.logLines[0] = "更新:2022-11-15";
    p.logLines[1] = "版本：2,7,122,25521";
    p.logLines[2] = "请勿关闭此窗口，此窗口用于加载上传组件";
    return p;
}

// Runs the event loop until the window ends it; a guard timer ends a stuck loop with 99.
int runLoopWith(const std::function<void()>& action)
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(99); });
    guard.start(10000);
    QTimer::singleShot(0, action);
    return QApplication::exec();
}

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QtTestApp::ensure(); }
    // svr_connect_err turns quit-on-last-window-closed on; setting it back off keeps windows
    // closed in later tests from ending the loop.
    void TearDown() override { QApplication::setQuitOnLastWindowClosed(false); }
};

TEST_F(MainWindowTest, StartsHiddenWithItsLogLinesAndRegistersItself)
{
    MainWindow window(profile(), {});
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(400, 300));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::Tool));
    const auto* log = qobject_cast<QTextEdit*>(window.centralWidget());
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_EQ(log->toPlainText(), QString::fromUtf8("更新:2022-11-15\n版本：2,7,122,25521\n"
                                                    "请勿关闭此窗口，此窗口用于加载上传组件"));
    // Constructing the window registers it as AppBiz's window.
    EXPECT_EQ(AppBiz::instance().m_win, &window);
    std::thread([&window] { window.msg("from a thread"); }).join();
    // Pumping events lets the line written from another thread reach the log.
    EXPECT_TRUE(QtTestApp::pumpUntil([log] { return log->toPlainText().endsWith("from a thread"); }));
}

TEST_F(MainWindowTest, TrayClickShowsAndMinimisingHidesAgain)
{
    MainWindow window(profile(), {});
    // A context-menu click leaves the window hidden; only Trigger shows it.
    window.tray_click(QSystemTrayIcon::Context);
    EXPECT_FALSE(window.isVisible());
    window.tray_click(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window.isVisible());
    // Minimising hides the window and leaves it a Tool window.
    window.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::Tool));
}

TEST_F(MainWindowTest, ClosingOutsideTheErrorStateOnlyHides)
{
    MainWindow window(profile(), {});
    window.tray_click(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(window.isVisible());
    // close() returns false: the close is refused and the window is only hidden.
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::Tool));
}

TEST_F(MainWindowTest, ClosingTheErrorWindowEndsTheLoopWithZero)
{
    MainWindow window(profile(), {});
    // The error state shows the window and turns quit-on-last-window-closed on, so closing it ends
    // exec with 0.
    window.svr_connect_err();
    ASSERT_TRUE(QtTestApp::pumpUntil([&window] { return window.isVisible(); }));
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    EXPECT_EQ(runLoopWith([&window] { window.close(); }), 0);
}

TEST_F(MainWindowTest, TrayQuitStopsTheServerAndEndsTheLoopWithZero)
{
    MainWindow window(profile(), {});
    EXPECT_FALSE(window.svrStarted());
    // After start the server reports started, and tray quit must end the loop with 0 rather than
    // the guard's 99.
    window.start(0);
    EXPECT_TRUE(window.svrStarted());
    EXPECT_EQ(runLoopWith([&window] { window.tray_quit_click(); }), 0);
}

}  // namespace
