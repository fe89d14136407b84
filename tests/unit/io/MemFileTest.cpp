/*
 * Tests MemFile, an in-memory file with stdio-like calls. A MemFile either gets its own buffer
 * from Open or wraps a caller's buffer, and grows its capacity in 64 KiB steps when writes need
 * more. Seek, Tell, Eof, Error, Read, GetS, GetC and PutC work on one position inside that buffer.
 * Without a buffer the calls report failure, mostly through -1, 0 or false.
 */
#include "core/io/MemFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// GetBuffer(false) gives the buffer without detaching it; Size() bytes of it are the contents.
std::string contents(MemFile& file)
{
    return std::string(reinterpret_cast<const char*>(file.GetBuffer(false)), static_cast<std::size_t>(file.Size()));
}

TEST(MemFile, CapacityGrowsInStepsOf64KiB)
{
    struct Case {
        std::uint32_t asked;
        std::int64_t capacity;
    } cases[] = {{1, 65536}, {65535, 65536}, {65536, 131072}, {100000, 131072}};
    for (const Case& c : cases) {
        MemFile file;
        ASSERT_TRUE(file.Open());
        EXPECT_TRUE(file.Alloc(c.asked));
        EXPECT_EQ(file.Capacity(), c.capacity) << c.asked;
    }
}

TEST(MemFile, WritesGrowTheCapacity)
{
    MemFile opened;
    ASSERT_TRUE(opened.Open());
    EXPECT_EQ(opened.Write("a", 1, 1), 1u);
    // A one-byte write into a fresh file already allocates a full 65536-byte step.
    EXPECT_EQ(opened.Capacity(), 65536);

    // A caller's buffer is copied when the file grows, never freed or reallocated.
    std::uint8_t callers[100] = {'h', 'i'};
    MemFile attached(callers, sizeof callers);
    // Seeking far past the 100-byte caller buffer is allowed. The write below then needs bytes up
    // to 65536.
    ASSERT_TRUE(attached.Seek(65530, 0));
    // The count is in elements: 3 elements of 2 bytes are 6 bytes, ending at 65536 and so needing
    // 131072 of capacity.
    EXPECT_EQ(attached.Write("123456", 2, 3), 3u);
    EXPECT_EQ(attached.Capacity(), 131072);
    EXPECT_EQ(attached.Size(), 65536);
    EXPECT_NE(attached.GetBuffer(false), callers);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(attached.GetBuffer(false)), 2), "hi");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(attached.GetBuffer(false)) + 65530, 6), "123456");
}

TEST(MemFile, SeekTargets)
{
    struct Case {
        long offset;
        int origin;
        bool ok;
        long position;
    } cases[] = {{-5, 0, true, 0}, {0, 3, false, 4}, {-2, 2, true, 8}, {3, 1, true, 7}, {-100, 1, true, 0}, {20, 0, true, 20}};
    for (const Case& c : cases) {
        MemFile file;
        file.Open();
        file.Write("0123456789", 1, 10);
        file.Seek(4, 0);
        // The position starts at 4 in 10 bytes, and origins 0, 1 and 2 mean start, current and
        // end. So -5 from the start clamps to 0, and origin 3 is refused with the position left at
        // 4. From the end, -2 gives 8; from the current position, +3 gives 7 and -100 clamps to 0.
        // 20 from the start may lie past the end.
        EXPECT_EQ(file.Seek(c.offset, c.origin), c.ok) << c.offset << "," << c.origin;
        EXPECT_EQ(file.Tell(), c.position) << c.offset << "," << c.origin;
    }
}

TEST(MemFile, PositionPastTheEndIsAnError)
{
    MemFile file;
    file.Open();
    file.Write("abc", 1, 3);
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(file.Error(), 0);
    // A position past the end sets Error to 1 as well as Eof. Seeking back inside clears both.
    file.Seek(5, 0);
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(file.Error(), 1);
    file.Seek(1, 0);
    EXPECT_FALSE(file.Eof());
    EXPECT_EQ(file.Error(), 0);
}

TEST(MemFile, ReadReturnsWholeElements)
{
    MemFile file;
    file.Open();
    file.Write("0123456789", 1, 10);
    file.Seek(0, 0);
    char buf[12] = {};
    // 3 elements of 4 bytes ask for 12 of the 10 bytes left. Only 2 whole elements are counted,
    // yet all 10 bytes are copied and the position moves to 10.
    EXPECT_EQ(file.Read(buf, 4, 3), 2u);
    EXPECT_EQ(std::string(buf), "0123456789");
    EXPECT_EQ(file.Tell(), 10);
    EXPECT_EQ(file.Read(buf, 1, 1), 0u);
}

TEST(MemFile, GetSStopsAfterALineFeedAndFailsAtTheEnd)
{
    std::uint8_t bytes[] = {'a', 'b', '\n', 'c', 'd'};
    MemFile file(bytes, sizeof bytes);
    char line[16];
    ASSERT_NE(file.GetS(line, sizeof line), nullptr);
    EXPECT_EQ(std::string(line), "ab\n");
    // The rest, "cd", has no line feed, so the call fails instead of returning it.
    EXPECT_EQ(file.GetS(line, sizeof line), nullptr);

    std::uint8_t unterminated[] = {'a', 'b'};
    MemFile noLineFeed(unterminated, sizeof unterminated);
    EXPECT_EQ(noLineFeed.GetS(line, sizeof line), nullptr);

    MemFile longLine(bytes, sizeof bytes);
    // A buffer of 3 takes two bytes and the terminator, stopping before the line feed.
    ASSERT_NE(longLine.GetS(line, 3), nullptr);
    EXPECT_EQ(std::string(line), "ab");
}

TEST(MemFile, GetCGivesBytesAsUnsigned)
{
    std::uint8_t bytes[] = {0xFF, 0x00};
    MemFile file(bytes, sizeof bytes);
    // Byte 0xFF comes back as 255, so -1 means only the end.
    EXPECT_EQ(file.GetC(), 255);
    EXPECT_EQ(file.GetC(), 0);
    EXPECT_EQ(file.GetC(), -1);
    // PutC at the end appends, so a 2-byte wrapped file grows to 3.
    EXPECT_TRUE(file.PutC(0x41));
    EXPECT_EQ(file.Size(), 3);
}

TEST(MemFile, WithoutBufferEverythingFails)
{
    MemFile file;
    char buf[4];
    EXPECT_EQ(file.Write("x", 1, 1), 0u);
    EXPECT_EQ(file.Read(buf, 1, 1), 0u);
    EXPECT_FALSE(file.Seek(0, 0));
    EXPECT_FALSE(file.PutC('x'));
    EXPECT_FALSE(file.Flush());
    EXPECT_TRUE(file.Eof());
    // A missing buffer is told apart by -1 from Error, Tell and Size.
    EXPECT_EQ(file.Error(), -1);
    EXPECT_EQ(file.Tell(), -1);
    EXPECT_EQ(file.Size(), -1);
    EXPECT_EQ(file.GetC(), -1);
    EXPECT_EQ(file.GetBuffer(false), nullptr);
}

TEST(MemFile, OpenOnlyWithoutBuffer)
{
    MemFile file;
    EXPECT_TRUE(file.Open());
    // Open fails while a buffer is held; after Close it works again and starts empty.
    EXPECT_FALSE(file.Open());
    file.Close();
    EXPECT_EQ(file.Size(), -1);
    EXPECT_TRUE(file.Open());
    EXPECT_EQ(file.Size(), 0);
}

TEST(MemFile, DetachedBufferOutlivesTheFile)
{
    std::uint8_t* detached = nullptr;
    {
        MemFile file;
        file.Open();
        file.Write("abc", 1, 3);
        // GetBuffer(true) detaches the buffer. The file still reads it until destruction, and
        // afterwards the caller frees it with std::free.
        detached = file.GetBuffer(true);
        EXPECT_EQ(contents(file), "abc");
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(detached), 3), "abc");
    std::free(detached);
}

}  // namespace
