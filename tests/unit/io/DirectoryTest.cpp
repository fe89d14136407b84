/*
 * Checks Directory's static helpers: pathCombin's joining of two path pieces, Exists for files and
 * folders, and how mkdir and createDirectory treat nested and existing paths.
 */
#include "core/io/Directory.h"

#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "tests/support/ScratchDir.h"

namespace {

using Vantor::IO::Directory;
namespace fs = boost::filesystem;

TEST(Directory, PathCombinRemovesOneSeparatorEachSide)
{
    struct Case {
        const char* a;
        const char* b;
        const char* expected;
    } cases[] = {
        {"a/", "/b", "a/b"}, {"a", "b", "a/b"}, {"", "b", "/b"}, {"x//", "y", "x//y"}, {"a", "//b", "a//b"}, {"a/", "", "a/"},
    };
    // One separator is stripped from each side and one '/' is put between: "x//"+"y" gives "x//y",
    // ""+"b" gives "/b", and "a/"+"" gives "a/".
    for (const Case& c : cases) EXPECT_EQ(Directory::pathCombin(c.a, c.b), c.expected) << c.a << " + " << c.b;
}

TEST(Directory, ExistsForFilesAndDirectories)
{
    testsupport::ScratchDir dir;
    EXPECT_TRUE(Directory::Exists(dir.write("f", "x")));
    EXPECT_TRUE(Directory::Exists(dir.path()));
    EXPECT_FALSE(Directory::Exists(dir.file("missing")));
}

TEST(Directory, MkdirCreatesNestedPathsAndAcceptsExistingOnes)
{
    testsupport::ScratchDir dir;
    const std::string nested = dir.file("a/b/c");
    EXPECT_TRUE(Directory::mkdir(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    // mkdir reports success for an existing folder and even for a path that is an existing file,
    // while createDirectory fails on an existing folder but makes nested ones.
    EXPECT_TRUE(Directory::mkdir(nested));
    EXPECT_TRUE(Directory::mkdir(dir.write("f", "x")));
    EXPECT_FALSE(Directory::createDirectory(nested));
    EXPECT_TRUE(Directory::createDirectory(dir.file("d/e")));
}

}  // namespace
