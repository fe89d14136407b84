/*
 * Tests a FilePart window over a plain file. A writer fills the file, a window from getPart
 * overwrites a slice in place, and a reader's window reads the slice back. Freeing a window drops
 * its data and makes later writes fail, and opening a missing path leaves read, seek and write
 * failing.
 */
#include "core/io/FilePart.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/io/FileReader.h"
#include "core/io/FileWriter.h"
#include "tests/support/ScratchDir.h"

namespace {

using Vantor::IO::FileReader;
using Vantor::IO::FileWriter;

// Builds a string from the part's bytes, so embedded zeros and the exact getLength() count are
// kept.
std::string dataOf(const FilePart& part)
{
    return std::string(part.getData(), part.getLength());
}

TEST(FilePart, PlainWindowsWriteAndReadThroughStdio)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.file("f");
    FileWriter writer;
    ASSERT_TRUE(writer.open(path, true));
    EXPECT_TRUE(writer.write("hello world", 11));
    writer.close();

    // The window is asked for after close(), and the test still expects it to be handed out and to
    // write bytes 6 to 10.
    std::shared_ptr<FilePart> window = writer.getPart(6, 5);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->write("WORLD", 5));
    window->free();

    FileReader reader;
    ASSERT_TRUE(reader.open(path));
    std::shared_ptr<FilePart> part = reader.getPart(4, 7);
    ASSERT_TRUE(part);
    // Bytes 4 to 10 of "hello WORLD" are "o WORLD", which shows the earlier window write reached
    // the file.
    EXPECT_EQ(dataOf(*part), "o WORLD");
    EXPECT_EQ(part->getPos(), 4);
    // Bytes 8 to 17 would run past the 11-byte file, so no part is expected: the window is
    // refused, not cut.
    EXPECT_FALSE(reader.getPart(8, 10));
    part->free();
    EXPECT_EQ(part->getData(), nullptr);
    EXPECT_FALSE(part->write("x", 1));
}

TEST(FilePart, OpenFailsForAMissingFile)
{
    testsupport::ScratchDir dir;
    FilePart part;
    EXPECT_FALSE(part.open(dir.file("missing"), "rb"));
    EXPECT_FALSE(part.read());
    EXPECT_FALSE(part.seek(0, SEEK_SET));
    FileWriter writer;
    EXPECT_FALSE(writer.open(dir.file("missing"), false));
    EXPECT_FALSE(writer.write("x", 1));
}

}  // namespace
