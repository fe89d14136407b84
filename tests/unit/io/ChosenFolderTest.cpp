/*
 * Checks that ChosenFolder opens files and folders below a download folder the user reached
 * through a symlink, while following no link planted below it. The fixture builds "chosen" as a
 * link to "real", plus a separate "outside" folder, in a scratch directory. Each test then plants
 * links, permissions or ownership and calls openFile, openFolder or linkFreePath. A failed open is
 * read from errno, and the outside folder is checked to confirm nothing reached it.
 */
#include "core/io/ChosenFolder.h"

#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

using Vantor::IO::ChosenFolder;

mode_t permissionsOf(const std::string& path)
{
    struct stat st {};
    // lstat reports a link's own mode rather than its target's; the mask keeps the permission bits
    // plus setuid, setgid and sticky, dropping the type bits.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A download folder reached through a link the user made ("chosen" -> "real"), and a folder
// outside it.
class ChosenFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_dir.file("real"));
        // The chosen folder is itself a link, so the tests show the chosen folder's own link is
        // followed.
        fs::create_directory_symlink(m_dir.file("real"), chosen());
        fs::create_directories(m_dir.file("outside"));
    }

    std::string chosen() const { return m_dir.file("chosen"); }
    std::string outside() const { return m_dir.file("outside"); }
    std::string real(const std::string& rel) const { return m_dir.file("real/" + rel); }

    testsupport::ScratchDir m_dir;
};

// Whatever was planted below the chosen folder, a file opened there is never one outside it.
TEST_F(ChosenFolderTest, NoLinkBelowTheChosenFolderIsFollowed)
{
    fs::create_symlink(outside() + "/victim", real("file-link"));
    fs::create_directory_symlink(outside(), real("folder-link"));
    fs::create_directories(real("deep/er"));
    fs::create_directory_symlink(outside(), real("deep/er/link"));
    struct Case {
        const char* rel;
        int error;  // 0: opened
    };
    // A link as the last name fails with ELOOP and a link as a folder on the way with ENOTDIR;
    // missing folders on the way are created, as "made/on/the/way.bin" shows.
    const Case cases[] = {{"new.bin", 0},           {"made/on/the/way.bin", 0},      {"file-link", ELOOP},
                          {"folder-link/x.bin", ENOTDIR}, {"deep/er/link/x.bin", ENOTDIR}};
    const ChosenFolder folder(chosen() + "/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        // Reset so that a value left by an earlier case cannot match the expected error.
        errno = 0;
        const bool opened = static_cast<bool>(folder.openFile(chosen() + "/" + c.rel, O_RDWR | O_CREAT, 0666));
        EXPECT_EQ(opened, c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(errno, c.error);
        }
    }
    EXPECT_TRUE(fs::exists(real("made/on/the/way.bin")));
    // Nothing, including "victim", may appear through any of the planted links.
    EXPECT_TRUE(fs::is_empty(outside()));
}

// A path outside the chosen folder counts as chosen with its own folder: that folder may be a
// link, the file may not.
TEST_F(ChosenFolderTest, APathOutsideTheChosenFolderCountsAsChosenWithItsFolder)
{
    // A folder link outside the chosen folder is followed as that path's own folder, while the
    // file link below it is refused.
    fs::create_directory_symlink(outside(), m_dir.file("elsewhere"));
    fs::create_symlink(outside() + "/victim", outside() + "/file-link");
    const ChosenFolder folder(chosen());
    EXPECT_TRUE(folder.openFile(m_dir.file("elsewhere/new.bin"), O_RDWR | O_CREAT, 0666));
    EXPECT_FALSE(folder.openFile(m_dir.file("elsewhere/file-link"), O_RDWR | O_CREAT, 0666));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(fs::exists(outside() + "/victim"));
}

TEST_F(ChosenFolderTest, WhatIsMadeInAFolderOthersMayWriteIsTheUsersAlone)
{
    // The umask can only be read by setting it, so the second call restores the old value.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    fs::create_directories(real("shared"));
    fs::permissions(real("shared"), fs::perms::all);
    const ChosenFolder folder(chosen());
    struct Case {
        const char* folder;
        mode_t file;
        mode_t made;
    };
    // In a folder anyone may write, the file gets 0600 and a made folder 0700, whatever mode was
    // asked and whatever the umask; in "own", created on the way, the modes are the asked ones
    // minus the umask.
    const Case cases[] = {{"shared", 0600, 0700}, {"own", 0666 & ~mask, 0777 & ~mask}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string base = chosen() + "/" + c.folder;
        ASSERT_TRUE(folder.openFile(base + "/file", O_RDWR | O_CREAT, 0666));
        ASSERT_TRUE(folder.openFolder(base + "/made", true));
        EXPECT_EQ(permissionsOf(real(std::string(c.folder) + "/file")), c.file);
        EXPECT_EQ(permissionsOf(real(std::string(c.folder) + "/made")), c.made);
    }
}

TEST_F(ChosenFolderTest, AFolderOfAnotherUserIsRefused)
{
    // Only root can chown the folder to a user other than itself.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    fs::create_directories(real("theirs"));
    ASSERT_EQ(::chown(real("theirs").c_str(), 65534, static_cast<gid_t>(-1)), 0);
    const ChosenFolder folder(chosen());
    EXPECT_FALSE(folder.openFolder(chosen() + "/theirs", true));
    // kForeignFolder is the errno ChosenFolder reports for a folder that belongs to someone else.
    EXPECT_EQ(errno, ChosenFolder::kForeignFolder);
    EXPECT_FALSE(folder.openFile(chosen() + "/theirs/x.bin", O_RDWR | O_CREAT, 0666));
    EXPECT_FALSE(fs::exists(real("theirs/x.bin")));
}

// The chosen folder's own link is resolved; what lies below it is kept as it is named, so that
// an opener refusing every link refuses one there.
TEST_F(ChosenFolderTest, LinkFreePathResolvesOnlyTheChosenFolder)
{
    fs::create_directory_symlink(outside(), real("link"));
    const ChosenFolder folder(chosen());
    // The expected root is canonical so that any links in the scratch path itself are resolved
    // too.
    const std::string realRoot = fs::canonical(m_dir.file("real")).string();
    EXPECT_EQ(folder.linkFreePath(chosen() + "/a/b.db"), realRoot + "/a/b.db");
    // "link" is kept as named rather than resolved to outside.
    EXPECT_EQ(folder.linkFreePath(chosen() + "/link/b.db"), realRoot + "/link/b.db");
    // A chosen folder that does not exist gives an empty path.
    EXPECT_EQ(ChosenFolder(m_dir.file("missing")).linkFreePath(m_dir.file("missing/b.db")), "");
}

}  // namespace
