/*
 * Exercises memory-mapped writing and reading of files on Linux. MapFileWriter gets a length
 * through setLength, and open then creates the file and its folders and reserves that size. The
 * writer hands out page-aligned mapped windows through getPart, or unmapped write windows through
 * getWriteWindow. Each window is a FilePart that writes through write and is released by free or
 * when its last shared_ptr goes. MapFileReader maps an existing file for reading. Descriptor and
 * mapping counts are read from /proc/self, so the tests can check that close, destruction and free
 * release what open and getPart took.
 */
#include "core/io/MapFileWriter.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/io/ChosenFolder.h"
#include "core/io/MapFilePart.h"
#include "core/io/MapFileReader.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TinyFileSystem.h"

namespace {

using Vantor::IO::ChosenFolder;

// The system page size; getPart windows must start on a multiple of it.
const std::int64_t kPage = ::sysconf(_SC_PAGESIZE);

// Counts the entries of /proc/self/fd. Tests only compare counts taken the same way, so a
// descriptor the listing itself holds cancels out.
int openDescriptors()
{
    int count = 0;
    for (boost::filesystem::directory_iterator it("/proc/self/fd"), end; it != end; ++it) ++count;
    return count;
}

// Mappings of `path` listed in /proc/self/maps.
int mappingsOf(const std::string& path)
{
    // Each mapping line in /proc/self/maps ends with the mapped file's path, so a suffix match
    // counts only the mappings of that file.
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) ++count;
    return count;
}

// A failed stat fails the test but still returns a zeroed struct, so the caller's checks run and
// fail too.
struct stat statOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// The length is set before open, because open is when the file is sized. On failure the message
// adds strerror(lastError()).
std::unique_ptr<MapFileWriter> openWriter(const std::string& path, std::int64_t length)
{
    auto writer = std::make_unique<MapFileWriter>();
    writer->setLength(length);
    EXPECT_TRUE(writer->open(ChosenFolder(), path)) << path << ": " << std::strerror(writer->lastError());
    return writer;
}

// Returns false when the window cuts the write short, as shown by the MapFilePart test below.
bool writeAll(FilePart& part, const std::string& bytes)
{
    return part.write(bytes.data(), bytes.size());
}

TEST(MapFileWriter, ThreadsWriteBlocksInAnyOrderIntoOneFile)
{
    testsupport::ScratchDir dir;
    const std::int64_t block = 2 * kPage;
    const int blocks = 13;
    // With 4096-byte pages a block is 8192 bytes and length is 12 * 8192 + 123 = 98427, so block
    // 12 is cut to 123 bytes.
    const std::int64_t length = (blocks - 1) * block + 123;
    const std::string path = dir.file("deep/folder/target.bin");
    auto writer = openWriter(path, length);

    // Mapped windows and write windows alike, mixed in one file.
    const int threads = 4;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Thread t takes blocks 12-t, 8-t, 4-t and so on, downward. For example t=0 writes 12,
            // 8, 4, 0 and t=3 writes 9, 5, 1. Every block is written exactly once, back to front,
            // with threads interleaved.
            for (int b = blocks - 1 - t; b >= 0; b -= threads) {
                std::shared_ptr<FilePart> part =
                    b % 3 == 0 ? writer->getWriteWindow(b * block, block) : writer->getPart(b * block, block);
                ASSERT_TRUE(part);
                // Uses the window's own length because the last block's window is cut to 123
                // bytes.
                const std::size_t n = part->getLength();
                EXPECT_TRUE(writeAll(*part, testsupport::patternBytes(b * block, n)));
                if (b % 2 == 0) part->free();  // the others are released by the window going
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    // The file's bytes are checked only after the writer has been destroyed.
    writer.reset();

    EXPECT_EQ(testsupport::readFile(path), testsupport::patternBytes(0, length));
    MapFileReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.getLength(), length);
    std::string readBack;
    // Reads back in windows of three blocks, each a page multiple. The window at 12 blocks is cut
    // to the 123 remaining bytes.
    for (std::int64_t pos = 0; pos < length; pos += 3 * block) {
        std::shared_ptr<FilePart> part = reader.getPart(pos, 3 * block);
        ASSERT_TRUE(part);
        readBack.append(part->getData(), part->getLength());
    }
    EXPECT_EQ(readBack, testsupport::patternBytes(0, length));
}

TEST(MapFileWriter, OpenReservesTheFullLengthWithoutExecBits)
{
    testsupport::ScratchDir dir;
    // Not a page multiple, so the reserved size must match the odd byte count exactly.
    const std::int64_t length = 4 * 1048576 + 5;
    const std::string path = dir.file("new.bin");
    auto writer = openWriter(path, length);
    const struct stat st = statOf(path);
    EXPECT_EQ(st.st_size, length);
    // st_blocks counts 512-byte units. A count covering the whole length shows the space was
    // allocated rather than left sparse.
    EXPECT_GE(static_cast<std::int64_t>(st.st_blocks) * 512, length);
    // umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The file is expected to get mode 0666 filtered by the umask, so no execute bits are set.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(MapFileWriter, ExistingFilesKeepTheirBytesAndAreOnlyExtended)
{
    testsupport::ScratchDir dir;
    struct Case {
        const char* what;
        std::int64_t existing;
        std::int64_t length;
        std::int64_t expectedSize;
    } cases[] = {{"longer file", 3 * kPage, kPage, 3 * kPage}, {"shorter file", kPage, 3 * kPage, 3 * kPage}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.writePattern(c.what, c.existing);
        // The returned writer is a temporary destroyed at the end of this statement, so the file
        // is closed before it is inspected.
        openWriter(path, c.length);
        EXPECT_EQ(statOf(path).st_size, c.expectedSize);
        EXPECT_EQ(testsupport::readFile(path).substr(0, c.existing), testsupport::patternBytes(0, c.existing));
    }
}

TEST(MapFileWriter, LengthZeroCreatesAnEmptyFileWithoutWindows)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.file("sub/empty.bin");
    auto writer = openWriter(path, 0);
    EXPECT_EQ(statOf(path).st_size, 0);
    // An empty file yields no window at all.
    EXPECT_FALSE(writer->getPart(0, 100));
}

TEST(MapFileWriter, WindowsOutsideTheFileOrOffPageAreEmpty)
{
    testsupport::ScratchDir dir;
    auto writer = openWriter(dir.file("f"), 2 * kPage);
    struct Case {
        const char* what;
        std::int64_t pos;
        std::int64_t len;
    } cases[] = {{"negative pos", -kPage, 10}, {"pos at the end", 2 * kPage, 10}, {"pos past the end", 3 * kPage, 10},
                 {"unaligned pos", 100, 10}, {"zero length", 0, 0}};
    // Each case gets no window. Position 100 is off the page grid, and a position at 2 pages is
    // already past the last byte.
    for (const Case& c : cases) EXPECT_FALSE(writer->getPart(c.pos, c.len)) << c.what;
}

TEST(MapFileWriter, WindowAtTheEndIsCut)
{
    testsupport::ScratchDir dir;
    auto writer = openWriter(dir.file("f"), kPage + 10);
    std::shared_ptr<FilePart> part = writer->getPart(kPage, 100);
    ASSERT_TRUE(part);
    // The file has 10 bytes past kPage, so a 100-byte request is cut to 10.
    EXPECT_EQ(part->getLength(), 10u);
    EXPECT_EQ(part->getPos(), kPage);
    // checkSize gives the length a window would get without making one: 100 cut to the 10 bytes
    // left after kPage, while 100 at position 0 fits whole.
    EXPECT_EQ(writer->checkSize(kPage, 100), 10);
    EXPECT_EQ(writer->checkSize(0, 100), 100);
}

TEST(MapFileWriter, CloseAndDestructionReleaseTheDescriptor)
{
    testsupport::ScratchDir dir;
    const int before = openDescriptors();
    {
        auto writer = openWriter(dir.file("f"), kPage);
        // An open writer holds exactly one descriptor.
        EXPECT_EQ(openDescriptors(), before + 1);
    }
    EXPECT_EQ(openDescriptors(), before);

    auto writer = openWriter(dir.file("f"), kPage);
    writer->close();
    // A second close is expected to do nothing.
    writer->close();
    EXPECT_EQ(openDescriptors(), before);
    // A closed writer hands out no windows.
    EXPECT_FALSE(writer->getPart(0, kPage));
}

TEST(MapFileWriter, FlushWritesBackAnOpenFileAndFailsOnAClosedOne)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.file("f");
    auto writer = openWriter(path, 2 * kPage);
    std::shared_ptr<FilePart> part = writer->getPart(kPage, kPage);
    ASSERT_TRUE(part);
    ASSERT_TRUE(writeAll(*part, "flushed"));
    part->free();  // pages written through a window that is gone are flushed as well
    EXPECT_TRUE(writer->flush()) << std::strerror(errno);
    // The bytes written at kPage must be in the file while the writer is still open.
    EXPECT_EQ(testsupport::readFile(path).substr(kPage, 7), "flushed");

    writer->close();
    // errno is cleared so that EBADF shows flush set it on the closed file.
    errno = 0;
    EXPECT_FALSE(writer->flush());
    EXPECT_EQ(errno, EBADF);
}

TEST(MapFileWriter, FailedOpenReportsTheErrorAndKeepsNoDescriptor)
{
    testsupport::ScratchDir dir;
    const std::string notAFolder = dir.write("plain", "x");
    const int before = openDescriptors();
    MapFileWriter writer;
    writer.setLength(kPage);
    // A path under a plain file cannot be created. The error is nonzero, and noSpace stays false
    // because the failure is not a full disk.
    EXPECT_FALSE(writer.open(ChosenFolder(), notAFolder + "/f"));
    EXPECT_NE(writer.lastError(), 0);
    EXPECT_FALSE(writer.noSpace());
    EXPECT_FALSE(writer.getPart(0, kPage));
    // The failed open leaves no descriptor behind.
    EXPECT_EQ(openDescriptors(), before);
}

TEST(MapFileWriter, FullDiskIsReportedAsNoSpace)
{
    testsupport::ScratchDir dir;
    testsupport::TinyFileSystem tiny(dir.file("tiny"));
    // Mounting a tmpfs needs privileges, so the test is skipped where that fails.
    if (!tiny.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const int before = openDescriptors();
    MapFileWriter writer;
    writer.setLength(10 * 1048576);
    // 10 MiB is expected not to fit on the tiny file system, so open fails.
    EXPECT_FALSE(writer.open(ChosenFolder(), dir.file("tiny/big.bin")));
    EXPECT_TRUE(writer.noSpace());
    EXPECT_EQ(writer.lastError(), ENOSPC);
    // Even though the failure comes while reserving space, no descriptor is kept.
    EXPECT_EQ(openDescriptors(), before);
}

TEST(MapFilePart, WriteIsCutAtTheWindowEnd)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.file("f");
    auto writer = openWriter(path, kPage + 10);
    std::shared_ptr<FilePart> part = writer->getPart(kPage, 100);
    ASSERT_TRUE(part);
    // In a 10-byte window, 5 from the end is offset 5. The 20-byte write is cut to the 5 bytes
    // left, "ABCDE", and reports false with the cursor at 10.
    EXPECT_TRUE(part->seek(5, SEEK_END));
    EXPECT_FALSE(writeAll(*part, "ABCDEFGHIJKLMNOPQRST"));
    EXPECT_EQ(part->getWriteCur(), 10u);
    // At the window's end every write fails.
    EXPECT_FALSE(writeAll(*part, "Z"));
    EXPECT_TRUE(part->seek(0, SEEK_SET));
    EXPECT_TRUE(writeAll(*part, "01234"));
    // The window from getPart is a MapFilePart, and flush is called through that type.
    EXPECT_TRUE(static_cast<MapFilePart&>(*part).flush());
    part->free();
    writer.reset();
    // "01234" went to offset 0 and "ABCDE" to offset 5 of the window at kPage.
    EXPECT_EQ(testsupport::readFile(path).substr(kPage), "01234ABCDE");
}

// A write window maps nothing, may start anywhere inside the file, is cut at the file's end and
// writes nothing once freed.
TEST(MapFileWriter, WriteWindowsWriteWithoutAMappingAndAreCutAtTheirEnd)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.file("f");
    auto writer = openWriter(path, kPage + 10);
    // Position -1, the end (kPage + 10) and past the end are refused.
    for (const std::int64_t pos : {std::int64_t{-1}, kPage + 10, kPage + 11})
        EXPECT_FALSE(writer->getWriteWindow(pos, 10)) << pos;
    // Unlike getPart, a write window may start off the page grid.
    ASSERT_TRUE(writer->getWriteWindow(100, 10)) << "a window off the page grid";

    std::shared_ptr<FilePart> part = writer->getWriteWindow(kPage, 100);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->getLength(), 10u);
    EXPECT_EQ(part->getPos(), kPage);
    // A write window creates no mapping of the file.
    EXPECT_EQ(mappingsOf(path), 0);
    EXPECT_TRUE(part->seek(5, SEEK_SET));
    EXPECT_FALSE(writeAll(*part, "ABCDEFGHIJKLMNOPQRST"));
    EXPECT_EQ(part->getWriteCur(), 10u);
    EXPECT_FALSE(writeAll(*part, "Z"));
    EXPECT_TRUE(part->seek(0, SEEK_SET));
    EXPECT_TRUE(writeAll(*part, "01234"));
    // Writeback is started for the window's range before flush.
    writer->startWriteback(kPage, 10);
    EXPECT_TRUE(writer->flush());
    part->free();
    EXPECT_FALSE(writeAll(*part, "x")) << "a freed window wrote";
    writer.reset();
    EXPECT_EQ(testsupport::readFile(path).substr(kPage), "01234ABCDE");
}

TEST(MapFilePart, EveryWindowIsUnmappedByFreeOrWhenItGoes)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.file("f");
    auto writer = openWriter(path, 4 * kPage);
    {
        std::shared_ptr<FilePart> freed = writer->getPart(0, kPage);
        std::shared_ptr<FilePart> dropped = writer->getPart(kPage, kPage);
        // Each live window is its own mapping.
        EXPECT_EQ(mappingsOf(path), 2);
        freed->free();
        // A second free is expected to do nothing.
        freed->free();
        EXPECT_EQ(freed->getData(), nullptr);
        EXPECT_EQ(mappingsOf(path), 1);
    }
    // The dropped window was unmapped when its shared_ptr left the block.
    EXPECT_EQ(mappingsOf(path), 0);

    MapFileReader reader;
    ASSERT_TRUE(reader.open(path));
    { std::shared_ptr<FilePart> part = reader.getPart(0, 4 * kPage); }
    EXPECT_EQ(mappingsOf(path), 0);
}

TEST(MapFileReader, OpenOfAMissingFileFails)
{
    testsupport::ScratchDir dir;
    MapFileReader reader;
    EXPECT_FALSE(reader.open(dir.file("missing")));
    // A failed open hands out no windows.
    EXPECT_FALSE(reader.getPart(0, kPage));
}

TEST(MapFileReader, WindowsAreCutAtTheEndAndEmptyOutsideTheFile)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.writePattern("f", kPage + 10);
    MapFileReader reader;
    ASSERT_TRUE(reader.open(path));
    std::shared_ptr<FilePart> tail = reader.getPart(kPage, 100);
    ASSERT_TRUE(tail);
    EXPECT_EQ(std::string(tail->getData(), tail->getLength()), testsupport::patternBytes(kPage, 10));
    EXPECT_FALSE(reader.getPart(kPage + 10, 100));
    EXPECT_FALSE(reader.getPart(-kPage, 100));
    // The file's end, a negative position and a zero length all yield no window.
    EXPECT_FALSE(reader.getPart(0, 0));
}

TEST(MapFileReader, MappingFailureThrowsAndSaysSo)
{
    testsupport::ScratchDir dir;
    MapFileReader reader;
    ASSERT_TRUE(reader.open(dir.writePattern("f", 2 * kPage)));
    testing::internal::CaptureStdout();
    try {
        // Unlike the writer, the reader throws std::logic_error at an unaligned position and
        // prints a line to stdout; both texts are compared exactly.
        reader.getPart(100, 10);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "映射文件视力错误");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "映射内存错误\n");
}

TEST(MapFileReader, CloseAndDestructionReleaseTheDescriptor)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.writePattern("f", kPage);
    const int before = openDescriptors();
    {
        MapFileReader reader;
        ASSERT_TRUE(reader.open(path));
        EXPECT_EQ(openDescriptors(), before + 1);
    }
    EXPECT_EQ(openDescriptors(), before);
    MapFileReader reader;
    ASSERT_TRUE(reader.open(path));
    reader.close();
    // A second close is expected to do nothing.
    reader.close();
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_FALSE(reader.getPart(0, kPage));
}

}  // namespace
