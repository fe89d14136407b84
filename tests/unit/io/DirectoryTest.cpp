#include "core/io/Directory.h"

#include <algorithm>
#include <list>
#include <set>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "tests/support/ScratchDir.h"

namespace {

using Vantor::IO::Directory;
namespace fs = boost::filesystem;

template <typename Text>
std::set<Text> asSet(const std::list<Text>& items)
{
    return std::set<Text>(items.begin(), items.end());
}

TEST(Directory, PathCombinRemovesOneSeparatorEachSide)
{
    struct Case {
        const char* a;
        const char* b;
        const char* expected;
    } cases[] = {
        {"a/", "/b", "a/b"}, {"a", "b", "a/b"}, {"", "b", "/b"}, {"x//", "y", "x//y"}, {"a", "//b", "a//b"}, {"a/", "", "a/"},
    };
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
    EXPECT_TRUE(Directory::mkdir(nested));
    EXPECT_TRUE(Directory::mkdir(dir.write("f", "x")));
    EXPECT_FALSE(Directory::createDirectory(nested));
    EXPECT_TRUE(Directory::createDirectory(dir.file("d/e")));
}

TEST(Directory, ListsEntriesAndFiles)
{
    testsupport::ScratchDir dir;
    const std::string file = dir.write("f.txt", "x");
    const std::string sub = dir.file("sub");
    fs::create_directories(sub);
    const std::string inner = dir.write("sub/inner.txt", "y");
    const std::string link = dir.file("link");
    fs::create_symlink(file, link);

    std::list<std::string> entries;
    EXPECT_TRUE(Directory::GetDirectories(dir.path(), entries));
    EXPECT_EQ(asSet(entries), (std::set<std::string>{file, sub, link}));

    std::list<std::wstring> files;
    EXPECT_TRUE(Directory::GetFiles(fs::path(dir.path()).wstring(), files));
    EXPECT_EQ(asSet(files), (std::set<std::wstring>{fs::path(file).wstring(), fs::path(link).wstring()}));

    std::list<std::wstring> all;
    Directory::GetAllFiles(fs::path(dir.path()).wstring(), all);
    EXPECT_EQ(asSet(all), (std::set<std::wstring>{fs::path(file).wstring(), fs::path(link).wstring(),
                                                   fs::path(inner).wstring()}));
}

TEST(Directory, GetAllDirectoriesListsParentsBeforeChildrenWithoutFollowingLinks)
{
    testsupport::ScratchDir dir;
    for (const char* d : {"a/b/c", "a/d", "e"}) fs::create_directories(dir.file(d));
    dir.write("a/file", "x");
    fs::create_directory_symlink(dir.file("a"), dir.file("e/link"));

    std::list<std::string> found;
    EXPECT_TRUE(Directory::GetAllDirectories(dir.path(), found));
    const std::list<std::string> expected = {dir.file("a"), dir.file("a/b"), dir.file("a/b/c"), dir.file("a/d"),
                                             dir.file("e")};
    EXPECT_EQ(asSet(found), asSet(expected));
    for (auto child = found.begin(); child != found.end(); ++child) {
        const std::string parent = fs::path(*child).parent_path().string();
        if (parent == dir.path()) continue;
        EXPECT_NE(std::find(found.begin(), child, parent), child) << *child << " listed before " << parent;
    }
}

TEST(Directory, CurrentDirectoryIsTheFirstOneQueried)
{
    testsupport::ScratchDir dir;
    const std::wstring first = Directory::GetCurrentDirectory();
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    std::wstring again;
    EXPECT_TRUE(Directory::GetCurrentDirectory(again));
    fs::current_path(before);
    EXPECT_EQ(again, first);
    EXPECT_EQ(first, before.wstring());
}

}  // namespace
