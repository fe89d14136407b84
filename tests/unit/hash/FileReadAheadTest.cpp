#include "core/hash/FileReadAhead.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/ScratchDir.h"

namespace {

struct Taken {
    std::string bytes;
    std::vector<std::size_t> sizes;
};

// Takes pieces until the first empty one.
Taken takeAll(FileReadAhead& reader)
{
    Taken taken;
    for (FileReadAhead::Piece piece = reader.next(); piece.size > 0; piece = reader.next()) {
        taken.bytes.append(piece.data, piece.size);
        taken.sizes.push_back(piece.size);
    }
    return taken;
}

TEST(FileReadAhead, GivesTheFirstLengthBytesInOrderInPiecesOfTheSize)
{
    struct Case {
        std::uint64_t fileSize;
        std::int64_t length;
        std::size_t pieceSize;
        std::size_t pieces;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {3, 3, 8, 4, {3}},                         // one piece: read on the caller's thread
        {64, 64, 16, 4, {16, 16, 16, 16}},         // the ring exactly full
        {100, 100, 16, 2, {16, 16, 16, 16, 16, 16, 4}},  // more pieces than buffers
        {100, 40, 16, 3, {16, 16, 8}},             // bytes past the length are never read
        {20, 50, 16, 3, {16, 4}},                  // the file ends early: a short piece ends it
        {16, 40, 16, 3, {16}},                     // ... also at a piece's edge
    };
    testsupport::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileSize) + " " + std::to_string(c.length));
        const std::string path = dir.writePattern("f", c.fileSize);
        FileReadAhead reader(path, c.length, c.pieceSize, c.pieces);
        const Taken taken = takeAll(reader);
        EXPECT_EQ(taken.sizes, c.sizes);
        EXPECT_EQ(taken.bytes, testsupport::patternBytes(0, taken.bytes.size()));
        EXPECT_EQ(reader.next().size, 0u);
    }
}

TEST(FileReadAhead, AMissingFileGivesNoPiece)
{
    testsupport::ScratchDir dir;
    for (const std::int64_t length : {1, 100}) {
        FileReadAhead reader(dir.path() + "/missing", length, 16, 3);
        EXPECT_EQ(reader.next().size, 0u);
    }
}

TEST(FileReadAhead, GoesWhilePiecesAreLeftUntaken)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.writePattern("f", 1 << 20);
    for (int taken = 0; taken < 3; ++taken) {
        FileReadAhead reader(path, 1 << 20, 4096, 4);
        for (int i = 0; i < taken; ++i) EXPECT_EQ(reader.next().size, 4096u);
    }
}

}  // namespace
