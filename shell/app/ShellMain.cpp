/*
 * Sets the order in which one program starts. It takes the single-instance lock first, then starts
 * libcurl before any thread exists, and creates the QApplication. The command line's key,
 * speed-floor window and stage limit are then applied to process-wide state before the window and
 * server exist. The server start runs on a separate thread while exec() runs the event loop.
 * Locals are destroyed in reverse order: the starter thread is joined first, then the window, the
 * application, libcurl and the lock.
 */
#include "shell/app/ShellMain.h"

#include <cstdio>

#include <QApplication>
#include <QString>

#include "core/http/SpeedFloor.h"
#include "engine/command/CryptTool.h"
#include "shell/app/AppBiz.h"
#include "shell/app/CommandLine.h"
#include "shell/app/CurlGlobal.h"
#include "shell/app/LockFile.h"
#include "shell/app/MainWindow.h"
#include "shell/app/ScopedThread.h"
#include "shell/channel/SingleData.h"

namespace {

void registerMetaTypes()
{
    qRegisterMetaType<SingleData>("SingleData");
    qRegisterMetaType<SingleData>("SingleData&");
}

}  // namespace

int runShell(const ProgramProfile& profile, int argc, char** argv)
{
    LockFile lock(profile.lockFile);
    if (!lock.opened()) {
        std::perror("open lockfile/n");
        // Returns 0 when the lock file cannot be opened or locked, so a second instance exits
        // quietly.
        return 0;
    }
    if (!lock.tryLock()) {
        std::perror("lock file error/n");
        return 0;
    }
    const CurlGlobal curl;

    QApplication app(argc, argv);
    // The window stays hidden in the tray, so the program must not quit when no window is visible.
    QApplication::setQuitOnLastWindowClosed(false);
    registerMetaTypes();
    // The icon lives in the static shell library's resources, which need an explicit start.
    Q_INIT_RESOURCE(shell);

    const CommandLine commandLine(argc, argv, profile.defaultPort);
    if (commandLine.key()) CryptTool::setDefaultKey(*commandLine.key());
    if (commandLine.stallSeconds()) SpeedFloor::setProcessSeconds(*commandLine.stallSeconds());
    // Set before the window exists, so any connection's stages see the limit.
    AppBiz::instance().stages().setLimit(commandLine.maxStages());

    MainWindow window(profile, commandLine.allowedOrigins());
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setFocusPolicy(Qt::NoFocus);
    window.setWindowTitle(QString::fromStdString(profile.windowTitle));

    // window and commandLine are declared earlier, so they outlive this thread; the messages it
    // queues wait until exec() runs.
    const ScopedThread starter([&window, &commandLine] { window.start_svr(commandLine); });
    return QApplication::exec();
}
