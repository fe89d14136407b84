#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/ScratchDir.h"

namespace {

// Every test of this program runs with HOME and XDG_CONFIG_HOME in a scratch folder: an "init"
// without a download folder makes the user's download folder, which must never be the real one.
class ScratchHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_home = std::make_unique<testsupport::ScratchDir>();
        ::setenv("HOME", m_home->path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", m_home->file(".config").c_str(), 1);
    }
    void TearDown() override { m_home.reset(); }

private:
    std::unique_ptr<testsupport::ScratchDir> m_home;
};

::testing::Environment* const g_scratchHome = ::testing::AddGlobalTestEnvironment(new ScratchHome);

}  // namespace
