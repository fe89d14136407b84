#pragma once

#include <string>

namespace integration {

// What a page computes itself, done with Crypto++ directly so that the tests do not trust the
// programs' own encoder.
class PageCrypto {
public:
    // The key every page encrypts its connection key with.
    static constexpr char kDefaultKey[] = "7QK3M9XB2WLP5RZ8";

    // 32 lower-case hex digits of the MD5 of `bytes`.
    static std::string md5Hex(const std::string& bytes);
    // The "security"."key" of "init": Base64 of AES-128-CBC (zero fill; key and IV the default
    // key) of `connectionKey`.
    static std::string encryptedConnectionKey(const std::string& connectionKey);
    // Base64 of AES-128-CBC (zero fill) of `text`, key and IV both `key` cut or filled with '0'
    // to 16 bytes: how a page encrypts a text with its connection key.
    static std::string encryptText(const std::string& text, const std::string& key);
};

// The MD5 of a whole file as md5Hex gives it.
std::string md5OfFile(const std::string& path);

}  // namespace integration
