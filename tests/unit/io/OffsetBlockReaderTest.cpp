/*
 * Tests OffsetBlockReader, which reads an open file block by block from a current offset that must
 * lie on the allocation granularity. It returns 0 at the end, at a bad offset or on a failed read.
 * It also checks that a file shrinking after open makes a read fail rather than crash, and that
 * MappedMemory::copy reports failure when it touches pages past a truncated file's end.
 */
#include "core/io/OffsetBlockReader.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/io/MappedMemory.h"
#include "tests/support/ScratchDir.h"

namespace {

using Vantor::IO::OffsetBlockReader;

// Offsets given to Seek must be multiples of this granularity.
const int kPage = OffsetBlockReader::GetAllocationGranularity();

// A reader opened on `path`.
std::unique_ptr<OffsetBlockReader> opened(const std::string& path)
{
    auto file = std::make_unique<OffsetBlockReader>();
    EXPECT_TRUE(file->Open(path)) << path;
    return file;
}

// Probes descriptors 0 to 1023 with F_GETFD, so only descriptors below 1024 are counted.
int openDescriptors()
{
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) ++count;
    return count;
}

TEST(OffsetBlockReader, ReadsSequentiallyInBlocksWithAShortLastBlock)
{
    testsupport::ScratchDir dir;
    // Three full blocks plus 8 bytes, so the last ReadBlock should return 8.
    const std::size_t size = 3 * kPage + 8;
    const std::string path = dir.writePattern("f", size);
    const std::string expected = testsupport::readFile(path);

    const auto file = opened(path);
    std::string got;
    std::vector<char> buf(kPage);
    std::vector<std::size_t> counts;
    // The loop stops at the first 0, which marks the end.
    for (std::size_t n; (n = file->ReadBlock(buf.data(), kPage)) > 0;) {
        counts.push_back(n);
        got.append(buf.data(), n);
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{std::size_t(kPage), std::size_t(kPage), std::size_t(kPage), 8u}));
    EXPECT_EQ(got, expected);
}

TEST(OffsetBlockReader, ReadBlockFailuresReturnZero)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.writePattern("f", 2 * kPage);
    std::vector<char> buf(kPage);
    struct Case {
        const char* what;
        std::int64_t offset;
    } cases[] = {{"offset at the end", 2 * kPage}, {"unaligned offset", 100}, {"negative offset", -kPage}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = opened(path);
        file->Seek(c.offset);
        EXPECT_EQ(file->ReadBlock(buf.data(), kPage), 0u);
        EXPECT_EQ(file->offset(), c.offset);
    }
}

TEST(OffsetBlockReader, SeekToAPageReadsFromThere)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.writePattern("f", 2 * kPage + 100);
    const auto file = opened(path);
    file->Seek(2 * kPage);
    std::vector<char> buf(kPage);
    // From 2 pages into a file of 2 pages plus 100 bytes, only 100 bytes remain.
    ASSERT_EQ(file->ReadBlock(buf.data(), kPage), 100u);
    EXPECT_EQ(std::string(buf.data(), 100), testsupport::patternBytes(2 * kPage, 100));
}

TEST(OffsetBlockReader, OpenOfAMissingFileFails)
{
    testsupport::ScratchDir dir;
    OffsetBlockReader file;
    EXPECT_FALSE(file.Open(dir.file("missing")));
    std::vector<char> buf(kPage);
    // A reader whose open failed reads nothing.
    EXPECT_EQ(file.ReadBlock(buf.data(), kPage), 0u);
}

TEST(OffsetBlockReader, DestructorAndCloseReleaseTheDescriptor)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.write("f", "abc");
    const int before = openDescriptors();
    {
        // `forgotten` is released only by its destructor, while `closed` is closed twice. Inside
        // the block only the first should hold a descriptor.
        const auto forgotten = opened(path);
        const auto closed = opened(path);
        closed->Close();
        closed->Close();
        EXPECT_EQ(openDescriptors(), before + 1);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(OffsetBlockReader, FileThatShrankFailsTheReadInsteadOfCrashing)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.writePattern("f", 4 * kPage);
    const auto file = opened(path);
    // After the truncation, 3 of the 4 pages a full read would cover lie past the file's end.
    ASSERT_EQ(::truncate(path.c_str(), kPage), 0);
    std::vector<char> buf(4 * kPage);
    EXPECT_EQ(file->ReadBlock(buf.data(), 4 * kPage), 0u);
}

TEST(MappedMemory, CopyFromAPageBeyondTheFileEndFails)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.writePattern("f", 4 * kPage);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_NE(fd, -1);
    // Maps all 4 pages before truncating, so the mapping covers pages that are about to vanish.
    void* view = ::mmap(nullptr, 4 * kPage, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(view, MAP_FAILED);
    ASSERT_EQ(::truncate(path.c_str(), kPage), 0);

    std::vector<char> buf(4 * kPage);
    // The first page still exists, but a 4-page copy touches vanished pages and fails. A small
    // copy afterwards works, so one failed copy does not break later ones.
    EXPECT_TRUE(Vantor::IO::MappedMemory::copy(buf.data(), view, kPage));
    EXPECT_FALSE(Vantor::IO::MappedMemory::copy(buf.data(), view, 4 * kPage));
    EXPECT_TRUE(Vantor::IO::MappedMemory::copy(buf.data(), view, 16));
    ::munmap(view, 4 * kPage);
    ::close(fd);
}

}  // namespace
