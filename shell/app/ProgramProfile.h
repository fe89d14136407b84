#pragma once

#include <functional>
#include <memory>
#include <string>

class Dispatcher;

// What distinguishes the two programs in the shared shell: texts, defaults, and the dispatcher
// created for each connection. Each program defines its profile in its own sources.
struct ProgramProfile {
    std::string programName;       // "quorel" / "brannix": names the per-user settings file
    std::string lockFile;          // single-instance lock, e.g. "/tmp/quorel"
    int defaultPort = 0;           // 9100 / 9700
    std::string windowTitle;       // "Lumora大文件上传控件(quorel)"
    std::string trayToolTip;       // "大文件上传控件"
    std::string logLines[3];       // the window's first three log lines
    bool logListenErrorToStdout = false;  // the downloader also prints a listen failure
    std::function<std::shared_ptr<Dispatcher>()> makeDispatcher;
};
