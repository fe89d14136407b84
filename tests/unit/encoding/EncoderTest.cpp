/*
 * Exercises Encoder through two shared instances, one for each UrlForm. The tests cover
 * percent-encoding and decoding, MD5 and CRC digests, AES-CBC with its text transports and
 * paddings, and character set conversion. Most tests walk a table of input and expected pairs in a
 * loop and stream the input after each assertion, so a failure names its case. Cipher output is
 * checked either as base64 or hex text, or as a raw byte count after fromBase64. Error cases catch
 * one exception type and compare its what() text exactly. The only state the tests share is the
 * two const encoders, so their order does not matter.
 */
#include "core/encoding/Encoder.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/algorithm/string/case_conv.hpp>
#include <cryptopp/base64.h>
#include <gtest/gtest.h>

namespace {

using Padding = Encoder::Padding;
using CryptoPP::BlockPaddingSchemeDef;

// This form escapes '~' and re-escapes the '%' of an existing escape, as the first test's cases
// show.
const Encoder strict(Encoder::UrlForm::Strict);
// This form leaves '~' and existing escapes as they are, but still escapes a '%' in the cases the
// second test lists.
const Encoder keepEscapes(Encoder::UrlForm::KeepEscapes);

// Builds a string from an explicit length so embedded NULs survive. For example,
// bytes("\0\x7F\xFF", 3) has size 3, where the char* constructor alone would give an empty string.
std::string bytes(const char* data, std::size_t len) { return std::string(data, len); }

// Turns base64 text back into raw bytes, so cipher sizes can be checked in bytes rather than in
// text length.
std::string fromBase64(const std::string& text)
{
    std::string out;
    // With pumpAll set to true the whole pipeline runs at once. The source owns the decoder and
    // the decoder owns the sink, so nothing here is deleted by hand.
    CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
    return out;
}

// ---- percent-encoding

struct TextCase {
    std::string input;
    std::string expected;
};

// Letters, digits and "-./:_()*" pass through unchanged. Every other byte, including '+', '&',
// '=', '?', '#' and each byte of a multi-byte character, becomes %XX with upper-case hex. "%2F"
// turns into "%252F" because the '%' itself is escaped.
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

// The cases fix which '%' are kept. "%2Fx" and "%zz" stay unchanged. The leading '%' of "%%41",
// "%-" and "%\xC3\xA9" becomes "%25", and the bytes after it are handled as usual.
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

// '+' decodes to a space, and %XX decodes with hex digits of either case. A '%' that does not
// begin two hex digits is dropped, while the characters after it are kept: "%zz" gives "zz", a
// trailing "%4" gives "4", and a lone "%" gives "".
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
    // Each case carries its own encoder, so both forms share one table.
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

// ---- digests

const std::vector<TextCase> md5Cases = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
};

// Each known vector is checked in lower and upper case, through both the string overload and the
// pointer-and-length overload.
TEST(EncoderDigest, KnownMd5VectorsInBothCasesThroughBothOverloads)
{
    for (const auto& c : md5Cases) {
        for (const bool upper : {false, true}) {
            const std::string expected = upper ? boost::algorithm::to_upper_copy(c.expected) : c.expected;
            // The copy is mutable, so data() yields a char* for the pointer overload, and its
            // length is passed as a long.
            std::string buffer = c.input;
            const long len = static_cast<long>(c.input.size());
            EXPECT_EQ(strict.md5(c.input, upper), expected);
            EXPECT_EQ(strict.md5(buffer.data(), len, upper), expected);
        }
    }
}

// The 32-bit value is printed in lower-case hex, least significant byte first. Example: CBF43926
// has bytes 26 39 F4 CB, which gives "2639f4cb". Empty input still gives eight digits.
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

// ---- ciphers

constexpr auto kNone = BlockPaddingSchemeDef::NO_PADDING;
// These alias the Crypto++ padding schemes, which are passed as the Padding argument.
constexpr auto kZeros = BlockPaddingSchemeDef::ZEROS_PADDING;
constexpr auto kPkcs = BlockPaddingSchemeDef::PKCS_PADDING;
constexpr auto kOneAndZeros = BlockPaddingSchemeDef::ONE_AND_ZEROS_PADDING;
constexpr auto kDefault = BlockPaddingSchemeDef::DEFAULT_PADDING;

// Pads text with NUL bytes up to size, or cuts it down to size. This is the expected plaintext
// after a decode, because zero padding is not removed.
std::string zeroFilled(const std::string& text, std::size_t size)
{
    std::string result = text;
    result.resize(size, '\0');
    return result;
}

// Known answer computed with `openssl enc -aes-128-cbc ... -nopad` (input zero-filled by hand to
// whole blocks).
TEST(EncoderCipher, KnownAnswerOfCbc)
{
    // The 20-byte plaintext is zero-filled to two 16-byte blocks, so the 32 cipher bytes become 44
    // base64 characters.
    EXPECT_EQ(strict.aes_cbc_encode("Sixteen byte msgtail", "iv", "abcde", "base64", kZeros),
              "UzeIuTFta9SZ0LaiCJZ3fcBL5RQlxizUENNAVRCw9+M=");
}

// The transport counts as base64 only when it equals "base64" in any case. Anything else,
// including "" and "b64", means upper-case hex. Decoding gives back 32 bytes, because the zero
// fill stays in place.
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
    // The hex decoder accepts lower-case digits and skips the spaces and the newline.
    EXPECT_EQ(strict.aes_cbc_decode(lowerSpaced, "iv", "abcde", "hex", kZeros), expectedPlain);
}

// Both forms with a short key or IV equal the same form with them filled up with '0', and ignore
// what lies beyond the cipher's sizes.
TEST(EncoderCipher, KeyAndIvNormalisation)
{
    using Op = std::function<std::string(const std::string& key, const std::string& iv)>;
    // Both the text form and the byte-block form of CBC use 16-byte keys and IVs filled with the
    // '0' character.
    struct Case {
        const char* name;
        Op encrypt;
        std::size_t keySize;
        char fill;
    };
    const std::string plain = "normalisation of key and iv";
    const std::vector<Case> cases = {
        {"aes_cbc_encode",
         [&](auto& k, auto& iv) { return strict.aes_cbc_encode(plain, iv, k, "hex", kZeros); }, 16, '0'},
        {"aes_cbc_encode bytes",
         [&](auto& k, auto& iv) {
             // The byte-block overload takes no transport or padding, and it returns an object
             // whose data() and size() are copied into a string so the two calls of one case can
             // be compared.
             const auto block = strict.aes_cbc_encode(reinterpret_cast<const CryptoPP::byte*>(plain.data()),
                                                      static_cast<int>(plain.size()), iv, k);
             return std::string(reinterpret_cast<const char*>(block->data()), block->size());
         },
         16, '0'},
    };
    const std::string fullKey = "0123456789abcdefghijklmnopqrstuv";
    for (const auto& c : cases) {
        const std::string key = fullKey.substr(0, c.keySize);
        const std::string shortKey = "abcde";
        const std::string filledKey = shortKey + std::string(c.keySize - shortKey.size(), c.fill);
        const std::string filledIv = "iv" + std::string(14, c.fill);
        EXPECT_EQ(c.encrypt(shortKey, "iv"), c.encrypt(filledKey, filledIv)) << c.name;
        // Bytes past the 16th of the key or the IV do not change the result.
        EXPECT_EQ(c.encrypt(key + "beyond", "0123456789ABCDEFbeyond"), c.encrypt(key, "0123456789ABCDEF"))
            << c.name;
        // A sixth key character changes the cipher, so the fill only stands in for bytes that are
        // missing.
        EXPECT_NE(c.encrypt(shortKey, "iv"), c.encrypt(shortKey + "x", "iv")) << c.name;
    }
}

// The key is filled with the character '0', but the decoded plaintext is filled with NUL bytes up
// to one block.
TEST(EncoderCipher, CbcWithAFiveByteKeyUsesElevenZeroCharacters)
{
    const std::string cipher = strict.aes_cbc_encode("secret", "iv", "abcde", "base64", kZeros);
    EXPECT_EQ(cipher, strict.aes_cbc_encode("secret", "iv", "abcde00000000000", "base64", kZeros));
    EXPECT_EQ(strict.aes_cbc_decode(cipher, "iv", "abcde", "base64", kZeros), zeroFilled("secret", 16));
}

// Zero padding fills a partial block and adds nothing to aligned or empty input, so 0 bytes give
// 0. With PKCS, the default and one-and-zeros, aligned input of 16 bytes gets a whole extra block
// and gives 32.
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
    // 16 cipher bytes make 24 base64 characters: six 4-character groups, the last one padded.
    EXPECT_EQ(strict.aes_cbc_encode(std::string(16, 'p'), "iv", "key", "base64", kZeros).size(), 24u);
}

TEST(EncoderCipher, PkcsPaddingOfAlignedInputIsAFullBlockOfSixteens)
{
    const std::string cipher = strict.aes_cbc_encode(std::string(16, 'p'), "iv", "key", "hex", kPkcs);
    const std::string plainWithPadding = strict.aes_cbc_decode(cipher, "iv", "key", "hex", kNone);
    // Decoding with no padding exposes the PKCS block: for aligned input it is 16 bytes, each of
    // value 16.
    EXPECT_EQ(plainWithPadding, std::string(16, 'p') + std::string(16, '\x10'));
}

// Each case sets zeroFilledToBlock to true, so every padding decodes to the plaintext zero-filled
// to whole blocks.
TEST(EncoderCipher, RoundTripOfEveryPadding)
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
        {"cbc pkcs hex", [&](auto& v) { return strict.aes_cbc_encode(v, iv, key, "hex", kPkcs); },
         [&](auto& v) { return strict.aes_cbc_decode(v, iv, key, "hex", kPkcs); }, true},
        {"cbc one-and-zeros",
         [&](auto& v) { return strict.aes_cbc_encode(v, iv, key, "base64", kOneAndZeros); },
         [&](auto& v) { return strict.aes_cbc_decode(v, iv, key, "base64", kOneAndZeros); }, true},
        {"cbc zeros", [&](auto& v) { return strict.aes_cbc_encode(v, iv, key, "base64", kZeros); },
         [&](auto& v) { return strict.aes_cbc_decode(v, iv, key, "base64", kZeros); }, true},
    };
    for (const std::size_t size : {17u, 31u, 32u, 100u}) {
        std::string plain;
        for (std::size_t i = 0; i < size; ++i) {
            // i * 37 + 1 spreads the byte values, and wraps once it is cast to char.
            plain += static_cast<char>(i * 37 + 1);
        }
        // Rounds up to whole blocks: 17 and 31 give 32, 32 stays 32, and 100 gives 112.
        const std::string expected = zeroFilled(plain, (size + 15) / 16 * 16);
        for (const auto& c : cases) {
            const std::string cipher = c.encode(plain);
            EXPECT_NE(cipher, plain) << c.name;
            EXPECT_EQ(c.decode(cipher), c.zeroFilledToBlock ? expected : plain) << c.name << " size " << size;
        }
    }
}

// 1000 bytes round up to 63 blocks, which is 1008 bytes, in both the byte-block form and the text
// form with zero padding.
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
    // An empty input gives an empty result rather than a block of padding.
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
        {"cbc pkcs", [&] { strict.aes_cbc_decode(badPkcs, "iv", "key", "hex", kPkcs); },
         "StreamTransformationFilter: invalid PKCS #7 block padding found"},
        {"cbc one-and-zeros", [&] { strict.aes_cbc_decode(badPkcs, "iv", "key", "hex", kOneAndZeros); },
         "StreamTransformationFilter: invalid ones-and-zeros padding found"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // A call that returns normally fails the case. Only CryptoPP::Exception is caught, so
            // any other exception type escapes and fails the test.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const CryptoPP::Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.what) << c.name;
        }
    }
}

// ---- character sets

TEST(EncoderCharset, ChineseTextFromGbkAndWideToUtf8AndBack)
{
    const std::wstring wide = L"\u4E2D\u6587 abc";  // 中文 abc
    const std::string gbk = "\xD6\xD0\xCE\xC4 abc";
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 abc";
    // Narrow input to to_utf8 is read as GBK, as the expected bytes show.
    EXPECT_EQ(strict.to_utf8(gbk), utf8);
    EXPECT_EQ(strict.to_utf8(wide), utf8);
    EXPECT_EQ(strict.from_utf8(utf8), wide);
}

TEST(EncoderCharset, Utf8OfCodePointsBeyondTheBasicPlane)
{
    // The test relies on wchar_t holding this code point as one unit. UTF-8 then gives four bytes,
    // with no surrogate pair.
    const std::wstring wide(1, static_cast<wchar_t>(0x1F600));
    EXPECT_EQ(strict.to_utf8(wide), "\xF0\x9F\x98\x80");
    EXPECT_EQ(strict.from_utf8("\xF0\x9F\x98\x80"), wide);
}

TEST(EncoderCharset, EmptyInputGivesEmptyOutput)
{
    EXPECT_EQ(strict.to_utf8(std::wstring()), "");
    EXPECT_EQ(strict.from_utf8(""), L"");
    EXPECT_EQ(strict.to_utf8(std::string()), "");
}

TEST(EncoderCharset, CodePageConversionStopsQuietlyAtTheFirstFailure)
{
    // 0xFF starts no GBK character.
    EXPECT_EQ(strict.to_utf8(std::string("\xD6\xD0\xFF\xCE\xC4")), "\xE4\xB8\xAD");
    // The result ends at the first NUL byte.
    EXPECT_EQ(strict.to_utf8(std::string("ab\0cd", 5)), "ab");
}

// These errors come from std::wstring_convert as std::range_error. 0x110000 lies above the last
// Unicode code point, and 0x28 after 0xC3 is not a continuation byte.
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

}  // namespace
