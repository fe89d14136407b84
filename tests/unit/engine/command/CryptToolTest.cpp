/*
 * Tests CryptTool: when tokens are on, token encrypts the MD5 of the id joined with the name for
 * init, the path for block or nothing for other actions, and then the action; encode and decode
 * handle text and raw blocks with the tool's key and iv. Keys shorter than 16 characters are
 * filled with '0', and a default-constructed tool takes the static default key as both key and iv.
 */
#include "engine/command/CryptTool.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/encoding/Encoder.h"

namespace {

TEST(CryptTool, TokenIs44Base64CharactersEndingInOneEquals)
{
    CryptTool tool;
    const std::string token = tool.token(true, "connection-key-1", "0123456789abcdef0123456789abcdef", "a.bin",
                                         "/srv/a.bin", "init");
    // 44 base64 characters with one trailing '=' encode 32 bytes.
    ASSERT_EQ(token.size(), 44u);
    EXPECT_EQ(std::count(token.begin(), token.end(), '='), 1);
    EXPECT_EQ(token.back(), '=');
}

TEST(CryptTool, TokenIsTheEncryptedMd5OfIdNameOrPathAndAction)
{
    struct Case {
        const char* action;
        std::string hashed;
    } cases[] = {
        {"init", "id1name.txtinit"},
        {"block", "id1/srv/pathblock"},
        {"other", "id1other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        CryptTool tool;
        const std::string token = tool.token(true, "k", "id1", "name.txt", "/srv/path", c.action);
        CryptTool reader;
        reader.iv = reader.key = "k";
        // Decoding with the same key and iv gives back the MD5 of the joined id, name or path, and
        // action.
        EXPECT_EQ(reader.decode(token), Encoder().md5(c.hashed, false));
    }
}

TEST(CryptTool, TokenIsEmptyWhenTokensAreOff)
{
    CryptTool tool;
    EXPECT_EQ(tool.token(false, "k", "id", "n", "p", "init"), "");
}

TEST(CryptTool, ShortAndEmptyKeysAreFilledWithZeroCharacters)
{
    struct Case {
        std::string shortKey;
        std::string filled;
    } cases[] = {{"abcde", "abcde00000000000"}, {"", "0000000000000000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shortKey);
        CryptTool shortTool, filledTool;
        shortTool.iv = shortTool.key = c.shortKey;
        filledTool.iv = filledTool.key = c.filled;
        EXPECT_EQ(shortTool.encode("some text"), filledTool.encode("some text"));
        EXPECT_EQ(shortTool.decode(shortTool.encode("some text")), "some text");
    }
}

TEST(CryptTool, DefaultKeyDecodesWhatThePageEncrypted)
{
    CryptTool page;
    page.iv = page.key = "7QK3M9XB2WLP5RZ8";
    EXPECT_EQ(CryptTool().decode(page.encode("the connection key")), "the connection key");
    EXPECT_EQ(CryptTool().decode(""), "");
}

TEST(CryptTool, DefaultKeyIsASetting)
{
    const std::string before = CryptTool::defaultKey();
    CryptTool::setDefaultKey("ANOTHERKEY123456");
    CryptTool tool;
    EXPECT_EQ(tool.key, "ANOTHERKEY123456");
    EXPECT_EQ(tool.iv, "ANOTHERKEY123456");
    // Puts the previous default back for later tests.
    CryptTool::setDefaultKey(before);
}

TEST(CryptTool, BlockCipherLengthIsRoundedUpToSixteen)
{
    struct Case {
        int plain;
        std::size_t cipher;
    } cases[] = {{1048576, 1048576}, {1000, 1008}, {1, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        std::string block(static_cast<std::size_t>(c.plain), 'x');
        CryptTool tool;
        const auto cipher = tool.encode(reinterpret_cast<const unsigned char*>(block.data()), c.plain);
        ASSERT_EQ(cipher->size(), c.cipher);
        const auto plain = tool.decode(cipher->data(), static_cast<int>(cipher->size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain->data()), block.size()), block);
    }
}

}  // namespace
