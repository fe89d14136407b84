#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QSystemTrayIcon>

#include "shell/app/ProgramProfile.h"
#include "shell/channel/SingleData.h"

class QTextEdit;
class CommandLine;
class FolderTarget;
class OriginConsent;
class SelectionTarget;
class WebServer;

// The program's only window: a hidden log view behind a tray icon. It owns the WebSocket server
// and the user's consent for page origins (remembered in the program's per-user settings; asked
// for only when there is a display), and runs every command on the GUI thread. Other threads
// reach it only through the plain member functions, which emit queued signals.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(ProgramProfile profile, std::vector<std::string> allowedOrigins, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Called from any thread.
    void msg(const QString& text);
    void start(int port);
    void openFiles(SingleData& data);
    void openFolder(SingleData& data);
    void handJson(SingleData& data);
    void paste(SingleData& data);
    void svr_connect_err();
    bool svrStarted() const { return m_svrStarted; }

    // Runs on the start thread: logs what the command line gave and asks for the server start.
    void start_svr(const CommandLine& commandLine);

signals:
    void signal_start(int port);
    void signal_msg(const QString& text);
    void signal_openFiles(SingleData& data);
    void signal_openFolder(SingleData& data);
    void signal_handJson(SingleData& data);
    void signal_paste(SingleData& data);
    void signal_connect_err();

public slots:
    // The page's selection commands: a dialog or the clipboard, whose local paths go back to
    // the dispatcher when it is a SelectionTarget (the folder dialog: a FolderTarget).
    void slot_openFiles(SingleData& data);
    void slot_openFolder(SingleData& data);
    void slot_paste(SingleData& data);
    void slot_start(int port);
    void slot_msg(const QString& text);
    void slot_connect_err();
    void slot_handJson(SingleData& data);
    void tray_click(QSystemTrayIcon::ActivationReason reason);
    void tray_quit_click();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    void initTrayIcon();
    void initLogView();
    void initConsent();
    void connectSignals();
    void showFromTray();
    void backToTray();
    // Runs `action` with the command's dispatcher as a `Target` (SelectionTarget or
    // FolderTarget), unless the connection has closed, the dispatcher takes no such selection,
    // or a dialog is already open.
    template <class Target>
    void runSelection(SingleData& data, const std::function<void(Target&)>& action);

    ProgramProfile m_profile;
    std::vector<std::string> m_allowedOrigins;
    // Declared before the server, which uses it: destroyed after it.
    std::unique_ptr<OriginConsent> m_consent;
    std::shared_ptr<WebServer> m_serv;
    QTextEdit* m_edt = nullptr;
    std::atomic<bool> m_svrStarted{false};
    bool svrError = false;
    QSystemTrayIcon* m_tray = nullptr;
    // True while a selection dialog runs its nested event loop.
    bool m_selecting = false;
};
