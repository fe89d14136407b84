/*
 * Tests FileDecrypt, which turns a file made of separately encrypted blocks back into its plain
 * bytes. writeEncrypted builds such a file by encrypting each block of patterned bytes on its own
 * with AES-128-CBC, and records the plain MD5 and the stored length. dec writes the plain bytes to
 * a temporary file with a six-character name beside the source, and commit replaces the source
 * with it. The tests cover the round trip over several block and window sizes, the removal of an
 * uncommitted temporary file along with the decrypter, and bad layouts or unreadable sources,
 * which fail and leave no temporary file.
 */
#include "downloader/jobs/decrypt/FileDecrypt.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// Crypto++ keeps MD5 in its Weak namespace, which this macro makes available.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <boost/filesystem.hpp>
#include <cryptopp/aes.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/ScratchDir.h"

namespace {

using brannix::DecryptResult;
using brannix::FileDecrypt;
using Vantor::IO::ChosenFolder;
using testsupport::ScratchDir;
namespace fs = boost::filesystem;

const std::string kKey = "K7v2Qm9XpL4sT8wZ";
// md5OfFile reads files in chunks of 1 << 20 = 1048576 bytes.
constexpr std::size_t kChunk = 1 << 20;

std::string hexOf(CryptoPP::Weak::MD5& md5)
{
    std::string digest(CryptoPP::Weak::MD5::DIGESTSIZE, '\0');
    // The raw digest is written into the string and then hex encoded, where false selects
    // lower-case digits.
    md5.Final(reinterpret_cast<CryptoPP::byte*>(&digest[0]));
    std::string hex;
    CryptoPP::StringSource(digest, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false));
    return hex;
}

// One plain block encrypted on its own with AES-128-CBC, key and IV = kKey, zero-filled.
std::string encryptBlock(std::string plain)
{
    // Rounds each block up to a multiple of 16 with zero bytes, so 1000 plain bytes are stored as
    // 1008 and a whole 1048576-byte block stays as it is. Padding applies to each block, not to
    // the whole file.
    plain.resize((plain.size() + 15) / 16 * 16, '\0');
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes;
    aes.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(kKey.data()), 16,
                     reinterpret_cast<const CryptoPP::byte*>(kKey.data()));
    std::string cipher(plain.size(), '\0');
    aes.ProcessData(reinterpret_cast<CryptoPP::byte*>(&cipher[0]),
                    reinterpret_cast<const CryptoPP::byte*>(plain.data()), plain.size());
    return cipher;
}

// A stored encrypted file of a patterned plain file of `plainSize` bytes.
struct EncryptedFile {
    std::string path;
    std::int64_t lenSvrSec = 0;
    std::string plainMd5;
};

// Every block is encrypted independently with the same key and IV, so lenSvrSec is the sum of the
// padded block lengths. For 2500000 bytes in 1048576-byte blocks that sum is 1048576 + 1048576 +
// 402848 = 2500000, because 402848 is already a multiple of 16.
EncryptedFile writeEncrypted(const std::string& path, std::int64_t plainSize, int blockSize)
{
    EncryptedFile file{path, 0, ""};
    CryptoPP::Weak::MD5 md5;
    std::ofstream out(path, std::ios::binary);
    for (std::int64_t pos = 0; pos < plainSize; pos += blockSize) {
        const auto len = static_cast<std::size_t>(std::min<std::int64_t>(blockSize, plainSize - pos));
        const std::string plain = testsupport::patternBytes(static_cast<std::uint64_t>(pos), len);
        md5.Update(reinterpret_cast<const CryptoPP::byte*>(plain.data()), plain.size());
        const std::string cipher = encryptBlock(plain);
        out.write(cipher.data(), static_cast<std::streamsize>(cipher.size()));
        file.lenSvrSec += static_cast<std::int64_t>(cipher.size());
    }
    file.plainMd5 = hexOf(md5);
    return file;
}

std::string md5OfFile(const std::string& path)
{
    CryptoPP::Weak::MD5 md5;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(kChunk);
    // The condition also takes the last partial chunk: read fails at end of file, but gcount still
    // gives the bytes it read.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        md5.Update(reinterpret_cast<const CryptoPP::byte*>(chunk.data()), static_cast<std::size_t>(in.gcount()));
    }
    return hexOf(md5);
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct RoundTrip {
    const char* name;
    std::int64_t plainSize;
    int blockSize;
    std::int64_t windowSize;
};

class FileDecryptRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(FileDecryptRoundTrip, DecryptsToThePlainBytesAndLeavesOnlyTheTarget)
{
    const RoundTrip& c = GetParam();
    ScratchDir dir;
    const EncryptedFile file = writeEncrypted(dir.file("data.bin"), c.plainSize, c.blockSize);
    const std::string encryptedMd5 = md5OfFile(file.path);

    FileDecrypt decrypt(kKey, ChosenFolder(), c.windowSize);
    ASSERT_EQ(decrypt.dec(file.path, c.plainSize, file.lenSvrSec, c.blockSize), DecryptResult::ok);
    EXPECT_EQ(md5OfFile(file.path), encryptedMd5) << "the target changes only on commit";
    EXPECT_EQ(md5OfFile(decrypt.pathTemp()), file.plainMd5);
    // The temporary file sits in the source's own folder and has a six-character name.
    EXPECT_EQ(fs::path(decrypt.pathTemp()).parent_path().string(), dir.path());
    EXPECT_EQ(fs::path(decrypt.pathTemp()).filename().string().size(), 6u);

    ASSERT_TRUE(decrypt.commit());
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(file.path)), c.plainSize);
    EXPECT_EQ(md5OfFile(file.path), file.plainMd5);
    // After commit only data.bin remains, so no temporary file is left next to the target.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"data.bin"});
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FileDecryptRoundTrip,
    testing::Values(RoundTrip{"ThreeBlocksOfWhichTheLastIsWhole", 2500000, 1048576, FileDecrypt::kWindowSize},
                    RoundTrip{"OneShortBlockStoredFilled", 1000, 1048576, FileDecrypt::kWindowSize},
                    RoundTrip{"SmallWindowsCrossedByBlocks", 1000003, 48000, 131072},
                    RoundTrip{"BlocksLargerThanTheWindow", 450001, 200000, 65536},
                    RoundTrip{"PlainLengthAWholeNumberOfBlocks", 262144, 65536, 65536},
                    RoundTrip{"OverOneRealWindow", 104857600 + 1000003, 1048576, FileDecrypt::kWindowSize}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST(FileDecrypt, StoredSizesFollowTheBlockFill)
{
    ScratchDir dir;
    EXPECT_EQ(writeEncrypted(dir.file("a"), 2500000, 1048576).lenSvrSec, 2500000);
    // One 1000-byte block pads to 1008. 2500000 needs no padding, since its last block of 402848
    // is a multiple of 16.
    EXPECT_EQ(writeEncrypted(dir.file("b"), 1000, 1048576).lenSvrSec, 1008);
}

TEST(FileDecrypt, UncommittedPlainFileGoesWithTheDecrypter)
{
    ScratchDir dir;
    const EncryptedFile file = writeEncrypted(dir.file("data.bin"), 5000, 1024);
    {
        FileDecrypt decrypt(kKey, ChosenFolder());
        ASSERT_EQ(decrypt.dec(file.path, 5000, file.lenSvrSec, 1024), DecryptResult::ok);
        EXPECT_TRUE(fs::exists(decrypt.pathTemp()));
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"data.bin"});
}

struct Layout {
    std::int64_t lenSvr;
    std::int64_t lenSvrSec;
    int blockSize;
    bool valid;
};

TEST(FileDecrypt, RefusesLayoutsThatCannotBeCutIntoBlocks)
{
    // Accepted: a stored length equal to the padded length, and zero bytes with 16-byte blocks.
    // Refused: blocks of 0, −16 or 1000 bytes (1000 is not a multiple of 16), and a stored length
    // of 992, which is shorter than the 1008 that 1000 plain bytes pad to.
    const Layout layouts[] = {
        {1000, 1008, 1048576, true}, {2500000, 2500000, 1048576, true}, {0, 0, 16, true},
        {1000, 1008, 0, false},      {1000, 1008, -16, false},          {1000, 1008, 1000, false},
        {1000, 992, 1024, false},
    };
    ScratchDir dir;
    const EncryptedFile file = writeEncrypted(dir.file("data.bin"), 1000, 1024);
    const std::string encryptedMd5 = md5OfFile(file.path);
    for (const Layout& l : layouts) {
        SCOPED_TRACE(testing::Message() << l.lenSvr << " " << l.lenSvrSec << " " << l.blockSize);
        EXPECT_EQ(FileDecrypt::validLayout(l.lenSvr, l.lenSvrSec, l.blockSize), l.valid);
        if (l.valid) continue;
        FileDecrypt decrypt(kKey, ChosenFolder());
        // dec rejects each refused layout itself, and commit then has nothing to apply, so the
        // encrypted file stays unchanged.
        EXPECT_EQ(decrypt.dec(file.path, l.lenSvr, l.lenSvrSec, l.blockSize), DecryptResult::badLayout);
        EXPECT_FALSE(decrypt.commit());
    }
    EXPECT_EQ(md5OfFile(file.path), encryptedMd5);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"data.bin"});
}

TEST(FileDecrypt, MissingOrShortSourceFailsTheReadAndLeavesNoTempFile)
{
    ScratchDir dir;
    const EncryptedFile file = writeEncrypted(dir.file("short.bin"), 3000, 1024);
    FileDecrypt decrypt(kKey, ChosenFolder());
    EXPECT_EQ(decrypt.dec(dir.file("missing.bin"), 1000, 1008, 1024), DecryptResult::readFailed);
    // A stored length 16 bytes longer than the file reaches past its end, so it fails as a read
    // rather than as a layout error.
    EXPECT_EQ(decrypt.dec(file.path, 3000, file.lenSvrSec + 16, 1024), DecryptResult::readFailed);
    EXPECT_TRUE(decrypt.pathTemp().empty());
    EXPECT_FALSE(decrypt.commit());
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"short.bin"});
}

TEST(FileDecrypt, MappingFailureOfTheSourceFailsTheRead)
{
    ScratchDir dir;
    const std::string folder = dir.file("not-a-file");
    fs::create_directory(folder);
    struct stat st {};
    // Skips where stat gives a directory a size under 16, because the case needs a size that can
    // hold one block.
    if (::stat(folder.c_str(), &st) != 0 || st.st_size < 16) GTEST_SKIP() << "directories here report no size";
    // A directory opens read-only and reports a size, but cannot be mapped.
    FileDecrypt decrypt(kKey, ChosenFolder());
    EXPECT_EQ(decrypt.dec(folder, 10, 16, 16), DecryptResult::readFailed);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"not-a-file"});
}

}  // namespace
