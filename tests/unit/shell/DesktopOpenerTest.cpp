/*
 * Checks that DesktopOpener::showFolder hands an existing directory to the desktop as a file URL
 * and refuses anything else. An OpenedUrls replaces the desktop's file handler for each test, so
 * its list holds exactly what showFolder asked to open, and ScratchDir gives each test its own
 * folder.
 */
#include "shell/desktop/DesktopOpener.h"

#include <filesystem>

#include <QUrl>
#include <gtest/gtest.h>

#include "tests/support/ScratchDir.h"
#include "tests/unit/shell/OpenedUrls.h"
#include "tests/unit/shell/QtTestApp.h"

namespace {

class DesktopOpenerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QtTestApp::ensure(); }

    testsupport::ScratchDir scratch;
};

TEST_F(DesktopOpenerTest, AnExistingFolderIsHandedToTheDesktop)
{
    OpenedUrls opened;
    const std::string folder = scratch.file("new folder");
    std::filesystem::create_directory(folder);
    EXPECT_TRUE(DesktopOpener::showFolder(folder));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(folder))});
}

// The opener would run a script or open a document with its application: only folders go.
TEST_F(DesktopOpenerTest, FilesMissingPathsAndEmptyTextAreRefused)
{
    OpenedUrls opened;
    const std::string script = scratch.write("run.sh", "#!/bin/sh\n");
    // The link's target does not exist, so the path names a directory symlink with nothing behind
    // it.
    std::filesystem::create_directory_symlink("/nonexistent", scratch.file("dangling"));
    // The last case is the empty path; streaming the path labels whichever case fails.
    for (const std::string& path : {script, scratch.file("missing"), scratch.file("dangling"), std::string()})
        EXPECT_FALSE(DesktopOpener::showFolder(path)) << path;
    EXPECT_TRUE(opened.urls.isEmpty());
}

}  // namespace
