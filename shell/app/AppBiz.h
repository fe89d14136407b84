#pragma once

#include "core/threading/StageQueue.h"

class MainWindow;

// Process-wide access to the main window, through which the server thread and the dispatchers
// reach the GUI thread, and to the queue that bounds the hash and transfer stages of every
// connection together.
class AppBiz {
public:
    static AppBiz& instance();

    AppBiz(const AppBiz&) = delete;
    AppBiz& operator=(const AppBiz&) = delete;

    // Set by the window while it exists; null before and after.
    MainWindow* m_win = nullptr;

    // Every worker's stage waits here for its turn; the limit comes from the command line.
    StageQueue& stages() { return m_stages; }

private:
    AppBiz() = default;

    StageQueue m_stages;
};
