#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace contract {

// The server's side of the connection key: AES-128-CBC with zero fill, key and IV both the key
// text cut or filled with '0' to 16 bytes; and the MD5 digests of blocks and whole files.
class KeyCipher {
public:
    static constexpr std::size_t kAesBlock = 16;

    explicit KeyCipher(const std::string& key);

    bool hasKey() const { return !m_key.empty(); }
    // Plain bytes (zero fill kept) of cipher bytes whose length is a multiple of 16; throws
    // std::invalid_argument otherwise.
    std::string decrypt(std::string_view cipher) const;
    // Cipher bytes of `plain` zero-filled to whole blocks. `chain` is empty to start a new CBC
    // chain with the key's IV, or the last 16 cipher bytes of the previous piece to continue one,
    // so that a long block can be encrypted piece by piece. Throws std::invalid_argument without
    // a key or for a `chain` of another length.
    std::string encrypt(std::string_view plain, std::string_view chain = {}) const;
    // The text whose encryptToBase64 is `base64`, cut at its first zero byte (the fill); throws
    // std::invalid_argument when it is not Base64 of whole cipher blocks.
    std::string decryptText(const std::string& base64) const;
    // Base64 of encrypt(plain).
    std::string encryptToBase64(const std::string& plain) const;
    // The block request token: encryptToBase64(md5Hex(id + pathSvr + "block")).
    std::string blockToken(const std::string& id, const std::string& pathSvr) const;

    // 32 lower-case hex digits.
    static std::string md5Hex(std::string_view bytes);
    // md5Hex of the file's bytes, read piece by piece; throws std::system_error when it cannot
    // be read.
    static std::string fileMd5Hex(const std::string& path);
    // True when `text` is 32 hex digits of either case: an MD5 digest.
    static bool isMd5Hex(std::string_view text);

private:
    std::string m_key;  // 16 bytes, or empty when the server has no key
};

}  // namespace contract
