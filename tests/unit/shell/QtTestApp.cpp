#include "tests/unit/shell/QtTestApp.h"

#include <chrono>
#include <memory>
#include <thread>

#include <QApplication>
#include <gtest/gtest.h>

#include "shell/channel/SingleData.h"
#include "tests/support/ScratchDir.h"

namespace {

// Owns the application; gtest tears it down after the last test, while Qt's globals still live.
// Per-user settings go to a scratch directory, so that no test reads or writes the user's own.
class QtAppEnvironment : public ::testing::Environment {
public:
    void create()
    {
        if (m_app) return;
        m_config = std::make_unique<testsupport::ScratchDir>();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_config->path()));
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
        qRegisterMetaType<SingleData>("SingleData");
        qRegisterMetaType<SingleData>("SingleData&");
    }
    void TearDown() override
    {
        m_app.reset();
        m_config.reset();
    }

private:
    int m_argc = 1;
    char m_name[11] = "unit_shell";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<testsupport::ScratchDir> m_config;
    std::unique_ptr<QApplication> m_app;
};

QtAppEnvironment* const g_environment =
    static_cast<QtAppEnvironment*>(::testing::AddGlobalTestEnvironment(new QtAppEnvironment));

}  // namespace

void QtTestApp::ensure()
{
    g_environment->create();
}

bool QtTestApp::pumpUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
