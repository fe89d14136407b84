#include "core/io/File.h"

#include <cstring>
#include <string>

#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <gtest/gtest.h>

#include "core/io/MemFile.h"
#include "tests/support/ScratchDir.h"

namespace {

using Vantor::IO::File;

std::string contents(MemFile& file)
{
    return std::string(reinterpret_cast<const char*>(file.GetBuffer(false)), static_cast<std::size_t>(file.Size()));
}

std::string gzip(const std::string& plain)
{
    namespace io = boost::iostreams;
    std::string packed;
    io::filtering_ostream out;
    out.push(io::gzip_compressor());
    out.push(io::back_inserter(packed));
    out << plain;
    out.reset();
    return packed;
}

TEST(File, ReadAllGivesTheWholeFileAtPositionZero)
{
    testsupport::ScratchDir dir;
    const std::string bytes("a\0b\xff\nc", 6);
    auto file = File::read_all(dir.write("f", bytes));
    ASSERT_TRUE(file);
    EXPECT_EQ(contents(*file), bytes);
    EXPECT_EQ(file->Tell(), 0);
    EXPECT_FALSE(File::read_all(dir.file("missing")));
    EXPECT_EQ(File::read_all(dir.write("empty", ""))->Size(), 0);
}

TEST(File, WriteAllCreatesOrTruncates)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.file("out");
    EXPECT_TRUE(File::WriteAll(path.c_str(), std::string("a much longer first text")));
    Vantor::IO::shared_chars data(new char[5]);
    std::memcpy(data.get(), "12345", 5);
    EXPECT_TRUE(File::WriteAll(path.c_str(), data, 3));
    EXPECT_EQ(testsupport::readFile(path), "123");
    EXPECT_EQ(File::file_size(path), 3);
    EXPECT_TRUE(File::WriteAll(dir.file("no/such/folder").c_str(), std::string("x")));
}

TEST(File, GunzipInflatesAndLeavesThePositionAtTheEnd)
{
    testsupport::ScratchDir dir;
    const std::string plain = testsupport::patternBytes(0, 200000) + std::string(100000, 'z');
    auto file = File::gunzip(dir.write("f.gz", gzip(plain)).c_str());
    ASSERT_TRUE(file);
    EXPECT_EQ(contents(*file), plain);
    EXPECT_EQ(file->Tell(), file->Size());
}

TEST(File, GunzipOfACorruptStreamThrows)
{
    testsupport::ScratchDir dir;
    std::string packed = gzip("some text that is long enough to matter");
    packed[packed.size() / 2] ^= 0x5a;
    packed[packed.size() / 2 + 1] ^= 0x5a;
    EXPECT_ANY_THROW(File::gunzip(dir.write("bad.gz", packed).c_str()));
}

TEST(File, BufferedReadDeliversOneMebibyteAtATime)
{
    testsupport::ScratchDir dir;
    const std::size_t mib = 1048576;
    const std::string path = dir.writePattern("f", mib + 10);
    const std::string expected = testsupport::readFile(path);
    File file;
    ASSERT_TRUE(file.Open(path));
    ASSERT_TRUE(file.Read());
    EXPECT_EQ(file.GetReadedLength(), mib);
    EXPECT_EQ(std::string(file.GetBuffer(), mib), expected.substr(0, mib));
    ASSERT_TRUE(file.Read());
    EXPECT_EQ(std::string(file.GetBuffer(), file.GetReadedLength()), expected.substr(mib));
    EXPECT_FALSE(file.Read());
    EXPECT_EQ(file.GetReadedLength(), 0u);

    EXPECT_TRUE(file.Seek(-4, 2));
    EXPECT_TRUE(file.Read());
    EXPECT_EQ(std::string(file.GetBuffer(), file.GetReadedLength()), expected.substr(mib + 6));
    file.Close();
    EXPECT_FALSE(file.Read());
}

TEST(File, ReadIntoACallerBufferZeroFillsFirst)
{
    testsupport::ScratchDir dir;
    File file;
    ASSERT_TRUE(file.Open(dir.write("f", "abcdef")));
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(file.Read(3, buf, 8), 3u);
    EXPECT_EQ(std::string(buf, 8), std::string("abc\0\0\0\0\0", 8));
    EXPECT_EQ(buf[8], 'x');
    EXPECT_EQ(file.Read(10, buf, 8), 3u);
    EXPECT_EQ(std::string(buf, 8), std::string("def\0\0\0\0\0", 8));
    EXPECT_EQ(file.Read(10, buf, 2), 0u);
}

TEST(File, OpenOfAMissingFileFails)
{
    testsupport::ScratchDir dir;
    File file;
    EXPECT_FALSE(file.Open(dir.file("missing")));
    EXPECT_FALSE(file.Seek(0, 0));
}

}  // namespace
