/*
 * Tests FolderSeler's walk and FolderClear's clear and strictlyInside on a scratch tree. The tree
 * holds a download folder dl containing the item to clear and a neighbour file, plus a folder
 * outside that links inside the item point to. The walk reports regular files through its entFile
 * signal. clear must delete files inside the item only, keep every folder and link, refuse any
 * path not strictly inside the download folder, and skip entries it cannot read or delete. That
 * last case runs as an unprivileged user so that file modes apply.
 */
#include "downloader/jobs/FolderClear.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloader/jobs/FolderSeler.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using brannix::FolderClear;
using brannix::FolderSeler;
using testsupport::ScratchDir;

std::vector<std::string> walk(const std::string& root)
{
    std::vector<std::string> files;
    FolderSeler seler;
    // The signal fires during sel, so the list holds the files in walk order and is complete when
    // sel returns.
    seler.entFile.connect([&files](const std::string& file) { files.push_back(file); });
    seler.sel(root);
    return files;
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// A download folder "dl" holding the folder "dl/item" to clear, and a folder "outside" next to
// it that links inside the item point to.
class FolderClearTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dl = scratch.file("dl");
        item = scratch.file("dl/item");
        outside = scratch.file("outside");
        fs::create_directories(item + "/empty");
        fs::create_directories(outside + "/deep");
        a = scratch.write("dl/item/a.txt", "a");
        b = scratch.write("dl/item/sub/b.txt", "b");
        c = scratch.write("dl/item/sub/x/y/z/c.bin", "c");
        neighbour = scratch.write("dl/neighbour.txt", "n");
        kept = scratch.write("outside/keep.txt", "k");
        keptDeep = scratch.write("outside/deep/keep2.txt", "k");
        // The directory link leads to outside and the file link to outside/keep.txt, so a walk or
        // clear that followed either link would reach files that must survive.
        fs::create_directory_symlink(outside, item + "/to-outside");
        fs::create_symlink(kept, item + "/file-link");
    }

    ScratchDir scratch;
    std::string dl, item, outside, a, b, c, neighbour, kept, keptDeep;
};

TEST_F(FolderClearTest, WalkReportsEveryRegularFileOnceAndFollowsNoLink)
{
    const std::vector<std::string> files = walk(item + "/");
    EXPECT_EQ(sorted(files), sorted({a, b, c}));
    // Depth first: a folder's files come before the next entry of its parent.
    const auto at = [&files](const std::string& f) { return std::find(files.begin(), files.end(), f) - files.begin(); };
    // c lies three folders below sub yet sits right next to b, which holds only if sub's whole
    // subtree is reported before the walk moves on.
    EXPECT_EQ(std::abs(at(c) - at(b)), 1);
}

TEST_F(FolderClearTest, WalkOfAMissingFolderReportsNothing)
{
    EXPECT_TRUE(walk(scratch.file("missing")).empty());
}

TEST_F(FolderClearTest, ClearsFilesInsideKeepsFoldersAndNothingOutside)
{
    EXPECT_TRUE(FolderClear().clear(item, dl));
    for (const std::string& gone : {a, b, c}) EXPECT_FALSE(fs::exists(gone)) << gone;
    // Folders emptied by the clear and folders that were already empty both remain; only regular
    // files are removed.
    for (const std::string& folder : {item + "/sub/x/y/z", item + "/empty"}) EXPECT_TRUE(fs::is_directory(folder)) << folder;
    for (const std::string& stays : {neighbour, kept, keptDeep}) EXPECT_TRUE(fs::exists(stays)) << stays;
    EXPECT_TRUE(fs::is_symlink(item + "/to-outside"));
}

TEST_F(FolderClearTest, RefusesTheDownloadFolderItselfAndFoldersNotInsideIt)
{
    const std::string linkOut = dl + "/link-out";
    fs::create_directory_symlink(outside, linkOut);
    struct Case {
        std::string path;
        std::string root;
    };
    const std::vector<Case> refused = {
        {dl, dl},                  // the download folder itself
        {dl + "/", dl},            // the same with a trailing separator
        {dl + "/item/..", dl},     // the same through ".."
        {outside, dl},             // beside it
        {scratch.path(), dl},      // above it
        {linkOut, dl},             // a link inside that leads out
        {dl + "/missing", dl},     // nothing there
        {item, scratch.file("missing")},
        {"", dl},
    };
    for (const Case& c : refused) EXPECT_FALSE(FolderClear::strictlyInside(c.path, c.root)) << c.path;
    for (const Case& c : refused) EXPECT_FALSE(FolderClear().clear(c.path, c.root)) << c.path;
    for (const std::string& stays : {a, b, c, neighbour, kept, keptDeep}) EXPECT_TRUE(fs::exists(stays)) << stays;
    // Trailing separators on either argument make no difference for a real subfolder.
    EXPECT_TRUE(FolderClear::strictlyInside(item + "/sub/", dl + "/"));
}

// Runs `body` as an unprivileged user (root ignores file modes) and gives its exit status.
int runUnprivileged(const std::function<int()>& body)
{
    // A non-root user is already bound by file modes, so the body runs in this process. As root, a
    // child drops to group and user 65534 and exits with 100 if it cannot. A child that does not
    // exit normally gives 101, so neither case can be mistaken for the body's 0 or 1.
    if (geteuid() != 0) return body();
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(FolderClearTest, EntriesThatCannotBeReadOrDeletedAreSkipped)
{
    const std::string locked = scratch.write("dl/item/locked/l.txt", "l");
    const std::string hidden = scratch.write("dl/item/hidden/h.txt", "h");
    // Opens every real directory to all users so the unprivileged child can walk the tree. Links
    // are skipped so that the targets outside the item keep their modes.
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path()))
        if (entry.is_directory() && !entry.is_symlink()) fs::permissions(entry.path(), fs::perms::all);
    fs::permissions(scratch.path(), fs::perms::all);
    // locked can be listed but not written, so l.txt cannot be deleted; hidden has no permissions
    // at all, so it cannot even be read.
    fs::permissions(item + "/locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    fs::permissions(item + "/hidden", fs::perms::none);

    // clear must still report success when it skips these entries.
    const int status = runUnprivileged([&] { return FolderClear().clear(item, dl) ? 0 : 1; });

    // Modes are restored first so that the files under locked and hidden can be checked for
    // existence and later removed.
    fs::permissions(item + "/locked", fs::perms::all);
    fs::permissions(item + "/hidden", fs::perms::all);
    EXPECT_EQ(status, 0);
    for (const std::string& gone : {a, b, c}) EXPECT_FALSE(fs::exists(gone)) << gone;
    for (const std::string& stays : {locked, hidden}) EXPECT_TRUE(fs::exists(stays)) << stays;
}

}  // namespace
