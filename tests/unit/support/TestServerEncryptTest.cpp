/*
 * Tests the /encrypt endpoint of the test server. It posts a file name and block size as JSON,
 * then decrypts the .enc file block by block with Crypto++ AES-128-CBC. The result must equal the
 * file followed by zero fill. A new decryptor per block shows that each block's chain starts
 * afresh. The second test checks refusals: status 400, a reason in "msg", and no .enc file.
 */
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "tests/support/ScratchDir.h"
#include "tests/support/programs/TestServerProcess.h"
#include "tests/support/programs/HttpAnswer.h"

namespace {

using testsupport::HttpAnswer;
using testsupport::TestServerProcess;

// Shorter than an AES key: the server fills it with '0' to 16 bytes.
const std::string kKey = "k3y";
// 1 MiB, a multiple of 16, so it passes the server's block size check.
constexpr std::uint64_t kBlockSize = 1048576;

// The size is signed so that the refusal cases can send zero and negative sizes.
std::string requestBody(const std::string& name, std::int64_t blockSize) {
    return R"({"name":")" + name + R"(","blockSize":)" + std::to_string(blockSize) + "}";
}

HttpAnswer postEncrypt(const TestServerProcess& server, const std::string& body) {
    return HttpAnswer::exchange(server.port(), "POST", "/encrypt", {"Content-Type: application/json"}, body);
}

Json::Value jsonOf(const std::string& text) {
    Json::Value value;
    std::string errors;
    const std::unique_ptr<Json::CharReader> parser(Json::CharReaderBuilder().newCharReader());
    // On a parse failure the test records an error and the caller gets a null value.
    EXPECT_TRUE(parser->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// AES-128-CBC of one encrypted block, key and IV both the key filled to 16 bytes.
std::string decryptBlock(const std::string& cipher) {
    std::string key = kKey;
    // "k3y" is padded with 13 '0' characters to the 16-byte AES block size.
    key.resize(CryptoPP::AES::BLOCKSIZE, '0');
    const auto* keyBytes = reinterpret_cast<const CryptoPP::byte*>(key.data());
    // The same 16 key bytes also serve as the IV.
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption aes(keyBytes, key.size(), keyBytes);
    // No padding is removed; the cipher length must be a multiple of 16, and the plaintext has the
    // same size.
    std::string plain(cipher.size(), '\0');
    aes.ProcessData(reinterpret_cast<CryptoPP::byte*>(plain.data()),
                    reinterpret_cast<const CryptoPP::byte*>(cipher.data()), cipher.size());
    return plain;
}

TEST(TestServerEncryptTest, EncryptsEveryBlockOnItsOwnChain) {
    struct Case {
        std::string name;
        std::uint64_t lenSvr;
        std::uint64_t lenSvrSec;
    };
    const TestServerProcess server(kKey);
    // 1000 bytes round up to 1008 = 63 * 16; 2500000 = 156250 * 16 needs no fill and spans three
    // blocks of 1048576, 1048576 and 402848 bytes.
    for (const Case& c : {Case{"small.bin", 1000, 1008}, Case{"big.bin", 2500000, 2500000}}) {
        SCOPED_TRACE(c.name);
        const std::string plainFile = server.root().writePattern(c.name, c.lenSvr);

        const HttpAnswer answer = postEncrypt(server, requestBody(c.name, kBlockSize));
        ASSERT_EQ(answer.status, 200) << answer.body;
        const Json::Value result = jsonOf(answer.body);
        EXPECT_EQ(result["name"].asString(), c.name + ".enc");
        EXPECT_EQ(result["lenSvr"].asUInt64(), c.lenSvr);
        EXPECT_EQ(result["lenSvrSec"].asUInt64(), c.lenSvrSec);

        const std::string cipher = testsupport::readFile(server.root().file(c.name + ".enc"));
        ASSERT_EQ(cipher.size(), c.lenSvrSec);
        std::string plain;
        // Each slice is decrypted with a fresh cipher, so a match proves every block was encrypted
        // on its own chain.
        for (std::uint64_t offset = 0; offset < cipher.size(); offset += kBlockSize)
            plain += decryptBlock(cipher.substr(offset, kBlockSize));
        // For small.bin this is the 8 fill bytes; for big.bin both sides are empty.
        EXPECT_EQ(plain.substr(c.lenSvr), std::string(c.lenSvrSec - c.lenSvr, '\0')) << "zero fill";
        plain.resize(c.lenSvr);
        // EXPECT_TRUE around == keeps a failure from printing megabytes of file contents.
        EXPECT_TRUE(plain == testsupport::readFile(plainFile)) << "decrypted blocks differ from the file";
    }
}

TEST(TestServerEncryptTest, RefusesWhatItCannotEncrypt) {
    struct Case {
        std::string what;
        std::string key;
        std::string body;
        std::string reason;  // a part of the answer's "msg"
    };
    const Case cases[] = {
        {"server without key", "", requestBody("plain.bin", kBlockSize), "no key"},
        {"zero block size", kKey, requestBody("plain.bin", 0), "blockSize"},
        {"negative block size", kKey, requestBody("plain.bin", -16), "blockSize"},
        {"block size not a multiple of 16", kKey, requestBody("plain.bin", 1000), "blockSize"},
        {"missing file", kKey, requestBody("absent.bin", kBlockSize), "absent.bin"},
        {"name with a slash", kKey, requestBody("../plain.bin", kBlockSize), "name"},
        {"body not JSON", kKey, "plain.bin", "JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server per case, since the key is a constructor argument.
        const TestServerProcess server(c.key);
        server.root().writePattern("plain.bin", 1000);

        const HttpAnswer answer = postEncrypt(server, c.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_NE(jsonOf(answer.body)["msg"].asString().find(c.reason), std::string::npos) << answer.body;
        // A refused request leaves no partial output file.
        EXPECT_FALSE(std::filesystem::exists(server.root().file("plain.bin.enc")));
    }
}

}  // namespace
