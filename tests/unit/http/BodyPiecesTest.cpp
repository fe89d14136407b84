/*
 * Tests BodyPieces, a body assembled from owned text and borrowed byte ranges that reads as one
 * continuous buffer. size() sums the pieces. copy(offset, out, n) fills out across piece
 * boundaries and returns false for a range outside the body, or for one it cannot read.
 */
#include "core/http/BodyPieces.h"

#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/io/OffsetBlockReader.h"
#include "tests/support/ScratchDir.h"

namespace {

TEST(BodyPieces, CopiesAnyRangeAcrossPieces)
{
    const std::string borrowedA = "cdef";
    const std::string borrowedB = "hi";
    BodyPieces body;
    body.addText("ab");
    body.addBorrowed(borrowedA.data(), borrowedA.size());
    // An empty piece must leave later offsets unchanged.
    body.addText("");
    body.addText("g");
    body.addBorrowed(borrowedB.data(), borrowedB.size());
    const std::string whole = "abcdefghi";
    ASSERT_EQ(body.size(), static_cast<std::int64_t>(whole.size()));
    for (std::size_t offset = 0; offset <= whole.size(); ++offset) {
        // Every offset and length pair is tried, including zero lengths and the very end.
        for (std::size_t n = 0; offset + n <= whole.size(); ++n) {
            std::string got(n, '.');
            ASSERT_TRUE(body.copy(static_cast<std::int64_t>(offset), got.data(), n)) << offset << "+" << n;
            EXPECT_EQ(got, whole.substr(offset, n)) << offset << "+" << n;
        }
    }
    char spare[4];
    // 7 + 3 runs one byte past the nine-byte body, so the copy is refused.
    EXPECT_FALSE(body.copy(7, spare, 3));
    EXPECT_FALSE(body.copy(-1, spare, 1));
}

// A body that borrows a range of a file mapping fails the copy, instead of raising SIGBUS, once
// the file shrank below the range.
TEST(BodyPieces, BorrowedMappingOfAShrunkFileFailsTheCopy)
{
    testsupport::ScratchDir dir;
    const int page = Vantor::IO::OffsetBlockReader::GetAllocationGranularity();
    const std::size_t size = 4 * static_cast<std::size_t>(page);
    const std::string path = dir.writePattern("f", size);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_NE(fd, -1);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(view, MAP_FAILED);
    BodyPieces body;
    body.addText("head");
    body.addBorrowed(static_cast<const char*>(view), size);
    // After truncation only the first page of the mapping is still backed by the file.
    ASSERT_EQ(::truncate(path.c_str(), page), 0);

    std::string got(4 + page, '.');
    // The text piece and the first page lie inside what remains, so this copy succeeds.
    ASSERT_TRUE(body.copy(0, got.data(), got.size()));
    EXPECT_EQ(got, "head" + testsupport::patternBytes(0, page));
    std::string all(static_cast<std::size_t>(body.size()), '.');
    // This copy reaches into pages past the new end of the file, so it reports false.
    EXPECT_FALSE(body.copy(0, all.data(), all.size()));
    ::munmap(view, size);
    ::close(fd);
}

}  // namespace
