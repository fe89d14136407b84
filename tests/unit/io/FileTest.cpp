/*
 * Checks that File::WriteAll replaces longer earlier content instead of leaving its tail, and that
 * it succeeds for a path whose folders do not exist yet.
 */
#include "core/io/File.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/ScratchDir.h"

namespace {

using Vantor::IO::File;

TEST(File, WriteAllCreatesOrTruncates)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.file("out");
    EXPECT_TRUE(File::WriteAll(path.c_str(), std::string("a much longer first text")));
    EXPECT_TRUE(File::WriteAll(path.c_str(), std::string("123")));
    EXPECT_EQ(testsupport::readFile(path), "123");
    EXPECT_EQ(File::file_size(path), 3);
    EXPECT_TRUE(File::WriteAll(dir.file("no/such/folder").c_str(), std::string("x")));
}

}  // namespace
