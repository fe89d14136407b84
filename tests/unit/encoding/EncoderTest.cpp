#include "core/encoding/Encoder.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/algorithm/string/case_conv.hpp>
#include <cryptopp/base64.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

namespace {

using Padding = Encoder::Padding;
using CryptoPP::BlockPaddingSchemeDef;

const Encoder strict(Encoder::UrlForm::Strict);
const Encoder keepEscapes(Encoder::UrlForm::KeepEscapes);

std::string bytes(const char* data, std::size_t len) { return std::string(data, len); }

std::string fromBase64(const std::string& text) { return strict.base64_decode(text.c_str()); }

// ---- percent-encoding

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(EncoderUrl, StrictFormEscapesEverythingOutsideItsSet)
{
    const std::vector<TextCase> cases = {
        {"a b/c~", "a%20b/c%7E"},
        {"\xC3\xA9", "%C3%A9"},
        {"50%", "50%25"},
        {"%2F", "%252F"},
        {"AZaz09-./:_()*", "AZaz09-./:_()*"},
        {"+&=?#", "%2B%26%3D%3F%23"},
        {bytes("\0\x7F\xFF", 3), "%00%7F%FF"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strict.url_encode(c.input), c.expected) << c.input;
    }
}

TEST(EncoderUrl, KeepEscapesFormKeepsTildeAndExistingEscapes)
{
    const std::vector<TextCase> cases = {
        {"a b/c~", "a%20b/c~"},
        {"\xC3\xA9", "%C3%A9"},
        {"50%", "50%25"},
        {"%2Fx", "%2Fx"},
        {"%zz", "%zz"},
        {"%%41", "%25%41"},
        {"%-", "%25-"},
        {"%\xC3\xA9", "%25%C3%A9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keepEscapes.url_encode(c.input), c.expected) << c.input;
    }
}

TEST(EncoderUrl, DecodeDropsPercentSignsThatStartNoEscape)
{
    const std::vector<TextCase> cases = {
        {"a+b%41%zz%4", "a bAzz4"},
        {"%e9%C3", "\xE9\xC3"},
        {"%2f%2F", "//"},
        {"%00x", bytes("\0x", 2)},
        {"100%", "100"},
        {"%", ""},
        {"plain~text", "plain~text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strict.url_decode(c.input), c.expected) << c.input;
    }
}

TEST(EncoderUrl, SafeEncodeLeavesQuerySeparatorsReadable)
{
    struct Case {
        const Encoder* encoder;
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {&strict, "a=1&b=2?", "a=1&b=2?"},
        {&keepEscapes, "a=1&b=2?", "a=1&b=2?"},
        {&strict, "http://h/p?q=a b&r=\xC3\xA9", "http://h/p?q=a%20b&r=%C3%A9"},
        {&strict, "x~%2F", "x%7E%252F"},
        // An escape kept by the second form is then unescaped when it is an upper-case separator.
        {&keepEscapes, "x~%2F%3d", "x~/%3d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.encoder->url_safe_encode(c.input), c.expected) << c.input;
    }
}

// ---- Base64

TEST(EncoderBase64, StandardAlphabetWithPaddingAndNoLineBreaks)
{
    const std::vector<TextCase> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strict.base64(c.input), c.expected);
        EXPECT_EQ(strict.base64_encode(c.input.c_str()), c.expected);
    }
    const std::string longText(200, 'x');
    EXPECT_EQ(strict.base64(longText).find('\n'), std::string::npos);
    EXPECT_EQ(strict.base64(longText).size(), 268u);
}

TEST(EncoderBase64, DecodeSkipsPaddingAndCharactersOutsideTheAlphabet)
{
    const std::vector<TextCase> cases = {
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\nYmFy\r\n", "foobar"},
        {" Zm9v=Ym-F_y ", "foobar"},
        {"Zg==", "f"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"-_-_", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strict.base64_decode(c.input.c_str()), c.expected) << c.input;
    }
}

TEST(EncoderBase64, UrlSafeAlphabetKeepsPaddingAndBothOverloadsAgree)
{
    const std::vector<TextCase> cases = {
        {"\xFB\xFF\xBF", "-_-_"},
        {"\xFB\xEF", "--8="},
        {"f", "Zg=="},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strict.url_safe_base64(c.input), c.expected);
    }
    std::string longBytes;
    for (int i = 0; i < 300; ++i) {
        longBytes += static_cast<char>(i * 7);
    }
    boost::shared_array<unsigned char> arr(new unsigned char[longBytes.size() + 5]);
    std::copy(longBytes.begin(), longBytes.end(), arr.get());
    const std::string fromString = strict.url_safe_base64(longBytes);
    EXPECT_EQ(fromString, strict.url_safe_base64(arr, static_cast<int>(longBytes.size())));
    EXPECT_EQ(fromString.find_first_of("+/\n"), std::string::npos);
    EXPECT_EQ(fromString.size(), 400u);
}

// ---- digests and MACs

struct DigestCase {
    std::string input;
    std::string md5;
    std::string sha1;
    std::string sha256;
};

const std::vector<DigestCase> digestCases = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
};

BufferView<char> viewOf(const std::string& data)
{
    boost::shared_array<char> arr(new char[data.size() + 1]);
    std::copy(data.begin(), data.end(), arr.get());
    BufferView<char> view(arr, data.size());
    view.setPosition(data.size());  // the position is ignored by the digests
    return view;
}

TEST(EncoderDigest, KnownVectorsInBothCasesThroughEveryOverload)
{
    for (const auto& c : digestCases) {
        for (const bool upper : {false, true}) {
            const auto expect = [upper](const std::string& hex) {
                return upper ? boost::algorithm::to_upper_copy(hex) : hex;
            };
            std::string buffer = c.input;
            const long len = static_cast<long>(c.input.size());
            const BufferView<char> view = viewOf(c.input);
            EXPECT_EQ(strict.md5(c.input, upper), expect(c.md5));
            EXPECT_EQ(strict.md5(buffer.data(), len, upper), expect(c.md5));
            EXPECT_EQ(strict.sha1(view, upper), expect(c.sha1));
            EXPECT_EQ(strict.sha256(c.input, upper), expect(c.sha256));
            EXPECT_EQ(strict.sha256(buffer.data(), len, upper), expect(c.sha256));
            EXPECT_EQ(strict.sha256(view.array(), len, upper), expect(c.sha256));
            EXPECT_EQ(strict.sha256(view, upper), expect(c.sha256));
        }
    }
}

TEST(EncoderDigest, CrcWritesTheLeastSignificantByteFirst)
{
    const std::vector<TextCase> cases = {
        {"", "00000000"},
        {"abc", "c2412435"},
        {"123456789", "2639f4cb"},  // CRC-32 check value CBF43926
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strict.crc(c.input), c.expected) << c.input;
    }
}

TEST(EncoderDigest, HmacKnownVectorsAsBase64)
{
    struct Case {
        std::string key;
        std::string txt;
        std::string sha256;
        std::string sha1;
    };
    const std::vector<Case> cases = {
        // RFC 4231 test case 2 / RFC 2202 test case 2
        {"Jefe", "what do ya want for nothing?", "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=",
         "7/zfauXrL6LSdBbV8YTfnCWafHk="},
        // RFC 4231 test case 6 (key longer than the block)
        {std::string(131, '\xAA'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "YOQxWR7gtn8Niiaqy/W3f44LxiE3KMUUBUYEDw7jf1Q=", ""},
        {"", "", "thNnmggU2ex3L5XXeMNfxf8Wl8STcVZTxscSFEKSxa0=", "+9sdGxiqbAgyS31ktx+3Y3BpDh0="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strict.hmac_sha256_hex(c.key, c.txt), c.sha256);
        if (!c.sha1.empty()) {
            EXPECT_EQ(strict.hmac_sha1_crypto(c.key, c.txt), c.sha1);
        }
    }
}

// ---- ciphers

constexpr auto kNone = BlockPaddingSchemeDef::NO_PADDING;
constexpr auto kZeros = BlockPaddingSchemeDef::ZEROS_PADDING;
constexpr auto kPkcs = BlockPaddingSchemeDef::PKCS_PADDING;
constexpr auto kOneAndZeros = BlockPaddingSchemeDef::ONE_AND_ZEROS_PADDING;
constexpr auto kDefault = BlockPaddingSchemeDef::DEFAULT_PADDING;

std::string zeroFilled(const std::string& text, std::size_t size)
{
    std::string result = text;
    result.resize(size, '\0');
    return result;
}

// Known answers computed with `openssl enc ... -nopad` (input zero-filled by hand where the mode
// needs whole blocks); the CTS answer is OpenSSL's CBC result with its last two blocks swapped and
// the final one cut to the length of the last partial block.
TEST(EncoderCipher, KnownAnswersOfEveryMode)
{
    const std::string msg = "hello world";
    EXPECT_EQ(strict.aes_encode(msg, "iv", "key"), "267381A321064C6F024662");
    const std::string fullKey = "key" + std::string(29, '0') + "ignored";
    EXPECT_EQ(strict.aes_cfb_encode(msg, "iv", fullKey), "267381A321064C6F024662");
    EXPECT_EQ(strict.cfb_encode(msg, "iv", "key", "base64", kNone), "Dvpaw8ZNY8S0j98=");
    EXPECT_EQ(strict.aes_ecb_encode(msg, "key"), "5DD9C7094F5720EA6889743A9E08BA00");
    EXPECT_EQ(strict.aes_cbc_encode("Sixteen byte msgtail", "iv", "abcde", "base64", kZeros),
              "UzeIuTFta9SZ0LaiCJZ3fcBL5RQlxizUENNAVRCw9+M=");
    EXPECT_EQ(strict.aes_cbc_cts_encode("twenty byte message!", "iv", "key"),
              "708DA5C2A7023957560B618D6A237361B8883C91");
}

TEST(EncoderCipher, TransSelectsBase64WithoutRegardToCaseAndHexOtherwise)
{
    const std::string plain = "Sixteen byte msgtail";
    const std::string base64 = "UzeIuTFta9SZ0LaiCJZ3fcBL5RQlxizUENNAVRCw9+M=";
    const std::string hex = "533788B9316D6BD499D0B6A20896777DC04BE51425C62CD410D3405510B0F7E3";
    const std::string expectedPlain = zeroFilled(plain, 32);
    for (const std::string trans : {"base64", "BASE64", "Base64"}) {
        EXPECT_EQ(strict.aes_cbc_encode(plain, "iv", "abcde", trans, kZeros), base64) << trans;
        EXPECT_EQ(strict.aes_cbc_decode(base64, "iv", "abcde", trans, kZeros), expectedPlain) << trans;
    }
    for (const std::string trans : {"b64", "", "hex"}) {
        EXPECT_EQ(strict.aes_cbc_encode(plain, "iv", "abcde", trans, kZeros), hex) << trans;
        EXPECT_EQ(strict.aes_cbc_decode(hex, "iv", "abcde", trans, kZeros), expectedPlain) << trans;
    }
    // Hex input of either case, with characters outside the alphabet skipped.
    const std::string lowerSpaced =
        "533788b9 316d6bd4 99d0b6a2 0896777d\nc04be514 25c62cd4 10d34055 10b0f7e3";
    EXPECT_EQ(strict.aes_cbc_decode(lowerSpaced, "iv", "abcde", "hex", kZeros), expectedPlain);
}

// Each operation with a short key or IV equals the same operation with them filled up as its
// table says, and ignores what lies beyond the cipher's sizes.
TEST(EncoderCipher, KeyAndIvNormalisation)
{
    using Op = std::function<std::string(const std::string& key, const std::string& iv)>;
    struct Case {
        const char* name;
        Op encrypt;
        std::size_t keySize;
        char fill;
    };
    const std::string plain = "normalisation of key and iv";
    const std::vector<Case> cases = {
        {"aes_encode", [&](auto& k, auto& iv) { return strict.aes_encode(plain, iv, k); }, 32, '0'},
        {"cfb_encode", [&](auto& k, auto& iv) { return strict.cfb_encode(plain, iv, k, "hex", kNone); }, 32,
         '\0'},
        {"aes_ecb_encode", [&](auto& k, auto&) { return strict.aes_ecb_encode(plain, k); }, 32, '0'},
        {"aes_cbc_encode",
         [&](auto& k, auto& iv) { return strict.aes_cbc_encode(plain, iv, k, "hex", kZeros); }, 16, '0'},
        {"aes_cbc_encode bytes",
         [&](auto& k, auto& iv) {
             const auto block = strict.aes_cbc_encode(reinterpret_cast<const CryptoPP::byte*>(plain.data()),
                                                      static_cast<int>(plain.size()), iv, k);
             return std::string(reinterpret_cast<const char*>(block->data()), block->size());
         },
         16, '0'},
        {"aes_cbc_cts_encode", [&](auto& k, auto& iv) { return strict.aes_cbc_cts_encode(plain, iv, k); }, 32,
         '0'},
    };
    const std::string fullKey = "0123456789abcdefghijklmnopqrstuv";
    for (const auto& c : cases) {
        const std::string key = fullKey.substr(0, c.keySize);
        const std::string shortKey = "abcde";
        const std::string filledKey = shortKey + std::string(c.keySize - shortKey.size(), c.fill);
        const std::string filledIv = "iv" + std::string(14, c.fill);
        EXPECT_EQ(c.encrypt(shortKey, "iv"), c.encrypt(filledKey, filledIv)) << c.name;
        EXPECT_EQ(c.encrypt(key + "beyond", "0123456789ABCDEFbeyond"), c.encrypt(key, "0123456789ABCDEF"))
            << c.name;
        EXPECT_NE(c.encrypt(shortKey, "iv"), c.encrypt(shortKey + "x", "iv")) << c.name;
    }
}

TEST(EncoderCipher, CbcWithAFiveByteKeyUsesElevenZeroCharacters)
{
    const std::string cipher = strict.aes_cbc_encode("secret", "iv", "abcde", "base64", kZeros);
    EXPECT_EQ(cipher, strict.aes_cbc_encode("secret", "iv", "abcde00000000000", "base64", kZeros));
    EXPECT_EQ(strict.aes_cbc_decode(cipher, "iv", "abcde", "base64", kZeros), zeroFilled("secret", 16));
}

TEST(EncoderCipher, AesCfbRejectsAKeyShorterThan32Bytes)
{
    const std::string key31(31, 'k');
    EXPECT_THROW(strict.aes_cfb_encode("x", "iv", key31), std::invalid_argument);
    EXPECT_THROW(strict.aes_cfb_decode("00", "iv", key31), std::invalid_argument);
}

TEST(EncoderCipher, CbcPaddingSizes)
{
    struct Case {
        std::size_t plainSize;
        Padding padding;
        std::size_t cipherSize;
    };
    const std::vector<Case> cases = {
        {16, kZeros, 16}, {17, kZeros, 32}, {3, kZeros, 16}, {0, kZeros, 0},
        {16, kNone, 16},  {17, kNone, 32},  {16, kPkcs, 32}, {17, kPkcs, 48},
        {16, kDefault, 32}, {16, kOneAndZeros, 32},
    };
    for (const auto& c : cases) {
        const std::string plain(c.plainSize, 'p');
        const std::string cipher = strict.aes_cbc_encode(plain, "iv", "key", "base64", c.padding);
        EXPECT_EQ(fromBase64(cipher).size(), c.cipherSize) << c.plainSize << " padding " << c.padding;
    }
    EXPECT_EQ(strict.aes_cbc_encode(std::string(16, 'p'), "iv", "key", "base64", kZeros).size(), 24u);
}

TEST(EncoderCipher, PkcsPaddingOfAlignedInputIsAFullBlockOfSixteens)
{
    const std::string cipher = strict.aes_cbc_encode(std::string(16, 'p'), "iv", "key", "hex", kPkcs);
    const std::string plainWithPadding = strict.aes_cbc_decode(cipher, "iv", "key", "hex", kNone);
    EXPECT_EQ(plainWithPadding, std::string(16, 'p') + std::string(16, '\x10'));
}

TEST(EncoderCipher, CfbLengthIsThePlaintextLengthForTheStreamPaddings)
{
    const std::string plain = "seventeen bytes!!";
    for (const Padding padding : {kNone, kZeros, kDefault}) {
        const std::string cipher = strict.cfb_encode(plain, "iv", "key", "hex", padding);
        EXPECT_EQ(cipher.size(), 2 * plain.size()) << padding;
        EXPECT_EQ(strict.cfb_decode(cipher, "iv", "key", "hex", padding), plain) << padding;
    }
    for (const Padding padding : {kPkcs, kOneAndZeros}) {
        EXPECT_THROW(strict.cfb_encode(plain, "iv", "key", "hex", padding), CryptoPP::Exception) << padding;
    }
}

TEST(EncoderCipher, RoundTripOfEveryMode)
{
    using Codec = std::function<std::string(const std::string&)>;
    struct Case {
        const char* name;
        Codec encode;
        Codec decode;
        bool zeroFilledToBlock;
    };
    const std::string iv = "vector";
    const std::string key = "round trip key";
    const std::vector<Case> cases = {
        {"aes", [&](auto& v) { return strict.aes_encode(v, iv, key); },
         [&](auto& v) { return strict.aes_decode(v, iv, key); }, false},
        {"aes_cfb", [&](auto& v) { return strict.aes_cfb_encode(v, iv, key + std::string(20, 'k')); },
         [&](auto& v) { return strict.aes_cfb_decode(v, iv, key + std::string(20, 'k')); }, false},
        {"cfb base64", [&](auto& v) { return strict.cfb_encode(v, iv, key, "base64", kDefault); },
         [&](auto& v) { return strict.cfb_decode(v, iv, key, "base64", kDefault); }, false},
        {"ecb", [&](auto& v) { return strict.aes_ecb_encode(v, key); },
         [&](auto& v) { return strict.aes_ecb_decode(v, key); }, true},
        {"cbc pkcs hex", [&](auto& v) { return strict.aes_cbc_encode(v, iv, key, "hex", kPkcs); },
         [&](auto& v) { return strict.aes_cbc_decode(v, iv, key, "hex", kPkcs); }, true},
        {"cbc one-and-zeros",
         [&](auto& v) { return strict.aes_cbc_encode(v, iv, key, "base64", kOneAndZeros); },
         [&](auto& v) { return strict.aes_cbc_decode(v, iv, key, "base64", kOneAndZeros); }, true},
        {"cbc zeros", [&](auto& v) { return strict.aes_cbc_encode(v, iv, key, "base64", kZeros); },
         [&](auto& v) { return strict.aes_cbc_decode(v, iv, key, "base64", kZeros); }, true},
        {"cts", [&](auto& v) { return strict.aes_cbc_cts_encode(v, iv, key); },
         [&](auto& v) { return strict.aes_cbc_cts_decode(v, iv, key); }, false},
    };
    for (const std::size_t size : {17u, 31u, 32u, 100u}) {
        std::string plain;
        for (std::size_t i = 0; i < size; ++i) {
            plain += static_cast<char>(i * 37 + 1);
        }
        const std::string expected = zeroFilled(plain, (size + 15) / 16 * 16);
        for (const auto& c : cases) {
            const std::string cipher = c.encode(plain);
            EXPECT_NE(cipher, plain) << c.name;
            EXPECT_EQ(c.decode(cipher), c.zeroFilledToBlock ? expected : plain) << c.name << " size " << size;
        }
    }
}

TEST(EncoderCipher, ByteBlockCbcMatchesTheTextFormAndZeroFills)
{
    std::string plain(1000, '\0');
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<char>(i % 251);
    }
    const auto* data = reinterpret_cast<const CryptoPP::byte*>(plain.data());
    const auto cipher = strict.aes_cbc_encode(data, static_cast<int>(plain.size()), "iv", "key");
    ASSERT_EQ(cipher->size(), 1008u);
    const std::string cipherBytes(reinterpret_cast<const char*>(cipher->data()), cipher->size());
    EXPECT_EQ(cipherBytes, fromBase64(strict.aes_cbc_encode(plain, "iv", "key", "base64", kZeros)));

    const auto back = strict.aes_cbc_decode(cipher->data(), static_cast<int>(cipher->size()), "iv", "key");
    const std::string backBytes(reinterpret_cast<const char*>(back->data()), back->size());
    EXPECT_EQ(backBytes, zeroFilled(plain, 1008));

    // Cipher bytes that are not whole blocks are zero-filled too: no error, 16 bytes out.
    EXPECT_EQ(strict.aes_cbc_decode(cipher->data(), 5, "iv", "key")->size(), 16u);
    EXPECT_EQ(strict.aes_cbc_encode(data, 0, "iv", "key")->size(), 0u);
}

TEST(EncoderCipher, StableErrorTexts)
{
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string what;
    };
    const std::string notWholeBlocks = std::string(34, 'A');  // 17 bytes of hex
    const std::string badPkcs = strict.aes_cbc_encode("sixteen bytes!!!", "iv", "key", "hex", kNone);
    const std::vector<Case> cases = {
        {"cbc zeros", [&] { strict.aes_cbc_decode(notWholeBlocks, "iv", "key", "hex", kZeros); },
         "StreamTransformationFilter: ciphertext length is not a multiple of block size"},
        {"cbc none", [&] { strict.aes_cbc_decode(notWholeBlocks, "iv", "key", "hex", kNone); },
         "StreamTransformationFilter: ciphertext length is not a multiple of block size"},
        {"ecb", [&] { strict.aes_ecb_decode(notWholeBlocks, "key"); },
         "StreamTransformationFilter: ciphertext length is not a multiple of block size"},
        {"cbc pkcs", [&] { strict.aes_cbc_decode(badPkcs, "iv", "key", "hex", kPkcs); },
         "StreamTransformationFilter: invalid PKCS #7 block padding found"},
        {"cbc one-and-zeros", [&] { strict.aes_cbc_decode(badPkcs, "iv", "key", "hex", kOneAndZeros); },
         "StreamTransformationFilter: invalid ones-and-zeros padding found"},
        {"cts", [&] { strict.aes_cbc_cts_encode(std::string(16, 'x'), "iv", "key"); },
         "CBC_Encryption: message is too short for ciphertext stealing"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const CryptoPP::Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.what) << c.name;
        }
    }
}

// ---- character sets

TEST(EncoderCharset, GbkRoundTripOfChineseText)
{
    const std::wstring wide = L"\u4E2D\u6587 abc";  // 中文 abc
    const std::string gbk = "\xD6\xD0\xCE\xC4 abc";
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 abc";
    EXPECT_EQ(strict.to_multibyte(wide), gbk);
    EXPECT_EQ(strict.from_multibyte(gbk), wide);
    EXPECT_EQ(strict.to_utf8(gbk), utf8);
    EXPECT_EQ(strict.to_utf8(wide), utf8);
    EXPECT_EQ(strict.from_utf8(utf8), wide);
}

TEST(EncoderCharset, Utf8OfCodePointsBeyondTheBasicPlane)
{
    const std::wstring wide(1, static_cast<wchar_t>(0x1F600));
    EXPECT_EQ(strict.to_utf8(wide), "\xF0\x9F\x98\x80");
    EXPECT_EQ(strict.from_utf8("\xF0\x9F\x98\x80"), wide);
}

TEST(EncoderCharset, EmptyInputGivesEmptyOutput)
{
    EXPECT_EQ(strict.to_utf8(std::wstring()), "");
    EXPECT_EQ(strict.from_utf8(""), L"");
    EXPECT_EQ(strict.to_multibyte(std::wstring()), "");
    EXPECT_EQ(strict.from_multibyte(""), L"");
    EXPECT_EQ(strict.to_utf8(std::string()), "");
}

TEST(EncoderCharset, CodePageConversionStopsQuietlyAtTheFirstFailure)
{
    // 0xFF starts no GBK character; a code point with no GBK form stops the other direction.
    EXPECT_EQ(strict.from_multibyte("\xD6\xD0\xFF\xCE\xC4"), L"\u4E2D");
    EXPECT_EQ(strict.to_multibyte(L"a\u4E2D\U0001F600b"), "a\xD6\xD0");
    // The result ends at the first NUL byte.
    EXPECT_EQ(strict.from_multibyte(std::string("ab\0cd", 5)), L"ab");
}

TEST(EncoderCharset, Utf8RangeErrors)
{
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string what;
    };
    const std::vector<Case> cases = {
        {"from_utf8", [] { strict.from_utf8("ok\xFF"); }, "wstring_convert::from_bytes"},
        {"from_utf8 bad continuation", [] { strict.from_utf8("\xC3\x28"); }, "wstring_convert::from_bytes"},
        {"to_utf8", [] { strict.to_utf8(std::wstring(1, static_cast<wchar_t>(0x110000))); },
         "wstring_convert::to_bytes"},
        {"to_multibyte", [] { strict.to_multibyte(std::wstring(1, static_cast<wchar_t>(0x110000))); },
         "wstring_convert::to_bytes"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::range_error& e) {
            EXPECT_EQ(std::string(e.what()), c.what) << c.name;
        }
    }
}

// ---- RSA

TEST(EncoderRsa, EncryptsForTheX509PublicKeyWithPkcs1V15)
{
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::RSA::PrivateKey privateKey;
    privateKey.GenerateRandomWithKeySize(rng, 1024);
    const CryptoPP::RSA::PublicKey publicKey(privateKey);
    std::string der;
    CryptoPP::StringSink derSink(der);
    publicKey.Save(derSink);
    const std::string keyText = strict.base64(der);

    const std::string message = "a message for the key holder";
    const std::string cipher = strict.rsa_encode(message, "some seed", keyText);
    EXPECT_EQ(cipher.size(), 172u);  // Base64 of 128 bytes, no line breaks
    EXPECT_NE(cipher, strict.rsa_encode(message, "some seed", keyText));  // randomised padding

    const CryptoPP::RSAES_PKCS1v15_Decryptor decryptor(privateKey);
    std::string decrypted;
    auto* sink = new CryptoPP::StringSink(decrypted);
    CryptoPP::StringSource(fromBase64(cipher), true, new CryptoPP::PK_DecryptorFilter(rng, decryptor, sink));
    EXPECT_EQ(decrypted, message);

    EXPECT_NO_THROW(strict.rsa_encode(std::string(117, 'm'), "", keyText));
    EXPECT_THROW(strict.rsa_encode(std::string(118, 'm'), "", keyText), CryptoPP::Exception);
    EXPECT_THROW(strict.rsa_encode(message, "", strict.base64("not a key")), CryptoPP::Exception);
}

}  // namespace
