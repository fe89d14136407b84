/*
 * Builds a hidden window with a tray icon, a read-only log view and the origin consent, then
 * registers itself in AppBiz so other threads can reach it. Those threads call the plain member
 * functions, which only emit signals; the slots then run on the GUI thread, where slot_start
 * creates the WebServer. Selection commands go through runSelection, which lets one dialog run at
 * a time and only for a live dispatcher of the right kind. Minimising or closing sends the window
 * back to the tray, until a server error puts it into a state where closing ends the program.
 */
#include "shell/app/MainWindow.h"

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolBar>

#include "core/util/LogText.h"
#include "shell/app/AppBiz.h"
#include "shell/app/CommandLine.h"
#include "shell/channel/ConsentStore.h"
#include "shell/channel/Dispatcher.h"
#include "shell/channel/OriginConsent.h"
#include "shell/channel/WebServer.h"
#include "shell/desktop/FolderTarget.h"
#include "shell/desktop/LocalPaths.h"
#include "shell/desktop/SelectionDialog.h"
#include "shell/desktop/SelectionTarget.h"

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;
const Qt::WindowFlags kShownFlags = Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint;

QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

MainWindow::MainWindow(ProgramProfile profile, std::vector<std::string> allowedOrigins, QWidget* parent)
    : QMainWindow(parent), m_profile(std::move(profile)), m_allowedOrigins(std::move(allowedOrigins))
{
    buildForm();
    initTrayIcon();
    resize(kWidth, kHeight);
    // Qt::Tool flags plus hide() keep only the tray icon visible at start.
    setWindowFlags(Qt::Tool);
    hide();
    initLogView();
    initConsent();
    connectSignals();
    // Published last, so nothing reaches the window through AppBiz before its signals are
    // connected.
    AppBiz::instance().m_win = this;
}

MainWindow::~MainWindow()
{
    // The server thread emits through this window: stop it while the window is whole.
    m_serv.reset();
    // Cleared only if still this window, so a newer registration is left alone.
    if (AppBiz::instance().m_win == this) AppBiz::instance().m_win = nullptr;
}

void MainWindow::buildForm()
{
    setObjectName("MainWindow");
    resize(kWidth, kHeight);
    auto* menu = new QMenuBar(this);
    menu->setObjectName("menuBar");
    setMenuBar(menu);
    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName("mainToolBar");
    addToolBar(toolBar);
    auto* status = new QStatusBar(this);
    status->setObjectName("statusBar");
    setStatusBar(status);
    setWindowTitle("MainWindow");
}

void MainWindow::initTrayIcon()
{
    m_tray = new QSystemTrayIcon(QIcon(":/app/res/ico.png"), this);
    m_tray->setToolTip(fromUtf8(m_profile.trayToolTip));
    auto* menu = new QMenu(this);
    QAction* quit = menu->addAction(QString::fromUtf8("退出"));
    m_tray->setContextMenu(menu);
    m_tray->show();
    connect(m_tray, &QSystemTrayIcon::activated, this, &MainWindow::tray_click);
    connect(quit, &QAction::triggered, this, &MainWindow::tray_quit_click);
}

void MainWindow::initLogView()
{
    m_edt = new QTextEdit(this);
    setCentralWidget(m_edt);
    for (const std::string& line : m_profile.logLines) m_edt->append(fromUtf8(line));
    m_edt->setReadOnly(true);
}

void MainWindow::initConsent()
{
    m_consent = std::make_unique<OriginConsent>(ConsentStore(ConsentStore::fileFor(m_profile.programName)),
                                                OriginConsent::displayAvailable(),
                                                fromUtf8(m_profile.windowTitle));
    connect(m_consent.get(), &OriginConsent::message, this, &MainWindow::slot_msg);
}

void MainWindow::connectSignals()
{
    // These connections are automatic: queued when emitted from another thread, run directly when
    // emitted on the GUI thread.
    connect(this, &MainWindow::signal_start, this, &MainWindow::slot_start);
    connect(this, &MainWindow::signal_msg, this, &MainWindow::slot_msg);
    // Selections are queued even from the GUI thread: the command's handler returns first, so a
    // dialog's nested event loop never runs inside the dispatcher's handler.
    connect(this, &MainWindow::signal_openFiles, this, &MainWindow::slot_openFiles, Qt::QueuedConnection);
    connect(this, &MainWindow::signal_openFolder, this, &MainWindow::slot_openFolder, Qt::QueuedConnection);
    connect(this, &MainWindow::signal_handJson, this, &MainWindow::slot_handJson);
    connect(this, &MainWindow::signal_paste, this, &MainWindow::slot_paste, Qt::QueuedConnection);
    connect(this, &MainWindow::signal_connect_err, this, &MainWindow::slot_connect_err);
}

void MainWindow::msg(const QString& text)
{
    emit signal_msg(text);
}

void MainWindow::start(int port)
{
    // Atomic and set on the calling thread before the signal, so svrStarted() is true even before
    // slot_start has run.
    m_svrStarted = true;
    emit signal_start(port);
}

void MainWindow::openFiles(SingleData& data)
{
    emit signal_openFiles(data);
}

void MainWindow::openFolder(SingleData& data)
{
    emit signal_openFolder(data);
}

void MainWindow::handJson(SingleData& data)
{
    emit signal_handJson(data);
}

void MainWindow::paste(SingleData& data)
{
    emit signal_paste(data);
}

void MainWindow::svr_connect_err()
{
    emit signal_connect_err();
}

void MainWindow::start_svr(const CommandLine& commandLine)
{
    // Only the masked copy is logged, so a --key= value never reaches the log or stdout.
    if (commandLine.hasArgument())
        msg(QString::fromUtf8("接收到的参数:") + fromUtf8(commandLine.maskedArgument()));
    if (!commandLine.portProblem().empty()) msg(fromUtf8(commandLine.portProblem()));
    if (commandLine.key()) msg("--key given: the built-in default key is replaced");
    if (!commandLine.stallProblem().empty()) msg(fromUtf8(commandLine.stallProblem()));
    if (commandLine.stallSeconds())
        msg(QString("transfers slower than 1 KiB/s over %1 s fail").arg(*commandLine.stallSeconds()));
    if (!commandLine.maxStagesProblem().empty()) msg(fromUtf8(commandLine.maxStagesProblem()));
    msg(QString::fromUtf8("解析的端口：") + QString::number(commandLine.port()));
    msg(QString::fromUtf8("开始启动服务"));
    // Each msg above is queued, so the lines appear in this order once the event loop runs, before
    // the server start.
    start(commandLine.port());
}

void MainWindow::slot_openFiles(SingleData& data)
{
    runSelection<SelectionTarget>(data, [](SelectionTarget& target) {
        const std::vector<std::string> paths = SelectionDialog::chooseFiles(target.fileDialogFilter());
        // An empty list means the dialog was cancelled; nothing goes back to the dispatcher.
        if (!paths.empty()) target.selFiles(paths);
    });
}

void MainWindow::slot_openFolder(SingleData& data)
{
    runSelection<FolderTarget>(data, [](FolderTarget& target) {
        const std::optional<std::string> path =
            SelectionDialog::chooseFolder(target.folderDialogTitle(), target.folderDialogStart());
        if (path) target.selFolder(*path);
    });
}

void MainWindow::slot_paste(SingleData& data)
{
    // Unlike the dialogs, the clipboard result is handed over even when it holds no paths.
    runSelection<SelectionTarget>(data, [](SelectionTarget& target) { target.pastePaths(LocalPaths::fromClipboard()); });
}

template <class Target>
void MainWindow::runSelection(SingleData& data, const std::function<void(Target&)>& action)
{
    // A dialog's nested event loop also delivers the page's next commands: one selection at a time.
    if (m_selecting) return;
    // A closed connection's dialog is not opened.
    if (!data.m_nat || !data.m_nat->attached()) return;
    // A dispatcher that is not a Target ignores the command silently.
    auto* target = dynamic_cast<Target*>(data.m_nat.get());
    if (target == nullptr) return;
    // Restores false when action returns or throws, so the guard cannot stay stuck.
    const QScopedValueRollback<bool> selecting(m_selecting, true);
    try {
        action(*target);
    } catch (const std::exception& e) {
        // No exception may cross Qt's event loop; the selection is lost, as a failed command.
        std::cerr << LogText::clip(e.what()) << "\n";
    }
}

void MainWindow::slot_start(int port)
{
    // Gets a reference to the consent, which is why m_consent is declared before m_serv.
    m_serv = std::make_shared<WebServer>(this, m_profile, m_allowedOrigins, *m_consent);
    slot_msg(QString::fromUtf8("启动网络监听,端口：") + QString::number(port));
    m_serv->start(port);
}

void MainWindow::slot_msg(const QString& text)
{
    m_edt->append(text);
    // Every log line also goes to stdout.
    std::cout << text.toStdString() << std::endl;
}

void MainWindow::slot_connect_err()
{
    // Error state: the tray icon goes, the final flags give the window a close button, and closing
    // the last window now quits.
    svrError = true;
    m_tray->hide();
    setWindowFlags(Qt::WindowTitleHint);
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    QApplication::setQuitOnLastWindowClosed(true);
    showNormal();
    activateWindow();
}

void MainWindow::slot_handJson(SingleData& data)
{
    // The dispatcher drops the command when its connection closed, unless it is a stop.
    if (data.m_nat) data.m_nat->handle_json(data.m_json);
}

void MainWindow::tray_click(QSystemTrayIcon::ActivationReason reason)
{
    // Only a plain click shows the window; other activations, such as the context menu, do nothing
    // here.
    if (reason == QSystemTrayIcon::Trigger) showFromTray();
}

void MainWindow::showFromTray()
{
    // setWindowFlags hides a visible widget, so showNormal must follow.
    setWindowFlags(kShownFlags);
    showNormal();
    activateWindow();
}

void MainWindow::backToTray()
{
    setWindowFlags(Qt::Tool);
    hide();
}

void MainWindow::tray_quit_click()
{
    // Stops the server before leaving the event loop.
    if (m_serv) m_serv->stop();
    QApplication::exit(0);
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        // Minimising returns the window to the tray.
        if (windowState() == Qt::WindowMinimized)
            backToTray();
        else if (windowState() == Qt::WindowActive && !svrError)
            setWindowFlags(kShownFlags);
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Outside the error state the window has no close button; a close from the window manager
    // (Alt+F4) sends it back to the tray instead of ending the program.
    if (!svrError) {
        event->ignore();
        backToTray();
        return;
    }
    // In the error state a close ends the event loop with exit code 0.
    std::cout << "closeEvent" << std::endl;
    event->accept();
    QApplication::exit(0);
}
