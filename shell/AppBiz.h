#pragma once

class MainWindow;

// Process-wide access to the main window, through which the server thread and the dispatchers
// reach the GUI thread.
class AppBiz {
public:
    static AppBiz& instance();

    AppBiz(const AppBiz&) = delete;
    AppBiz& operator=(const AppBiz&) = delete;

    // Set by the window while it exists; null before and after.
    MainWindow* m_win = nullptr;

private:
    AppBiz() = default;
};
