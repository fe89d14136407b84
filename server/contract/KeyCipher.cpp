/*
 * Wraps Crypto++ to give AES-128-CBC with zero fill and MD5 hex digests. encrypt and decrypt work
 * on raw bytes; decryptText and encryptToBase64 add Base64 and zero-fill stripping around them.
 * blockToken combines the two, encrypting a digest.
 */
#include "server/contract/KeyCipher.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

// Crypto++ keeps MD5 in its Weak namespace, which this define must enable before the headers are
// included.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>

namespace contract {

namespace {

constexpr std::size_t kBlock = KeyCipher::kAesBlock;
// Bytes of a file read and hashed at a time.
constexpr std::size_t kHashPiece = 256 * 1024;
static_assert(kBlock == CryptoPP::AES::BLOCKSIZE);

const CryptoPP::byte* bytesOf(std::string_view text) {
    return reinterpret_cast<const CryptoPP::byte*>(text.data());
}

// A short key is filled with '0' characters, so "abc" becomes "abc0000000000000"; a longer key
// keeps only its first 16 bytes.
std::string sixteenBytes(const std::string& key) {
    std::string fitted = key.substr(0, kBlock);
    fitted.resize(kBlock, '0');
    return fitted;
}

// Finishes `md5`; its digest as 32 lower-case hex digits.
std::string hexOf(CryptoPP::Weak::MD5& md5) {
    CryptoPP::byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
    md5.Final(digest);
    std::string hex;
    // The second argument false makes the encoder emit lower-case digits; the StringSource takes
    // ownership of the filters created with new.
    CryptoPP::StringSource(digest, sizeof digest, true,
                           new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false));
    return hex;
}

}  // namespace

// An empty key stays empty, so hasKey() is false and encrypt and decrypt throw.
KeyCipher::KeyCipher(const std::string& key) : m_key(key.empty() ? std::string() : sixteenBytes(key)) {}

std::string KeyCipher::decrypt(std::string_view cipher) const {
    if (!hasKey())
        throw std::invalid_argument("no key");
    if (cipher.size() % kBlock != 0)
        throw std::invalid_argument("cipher length is not a multiple of 16");
    // Each call starts a fresh chain with the key as IV; no padding is removed, so the zero fill
    // stays in the result.
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption aes(bytesOf(m_key), kBlock, bytesOf(m_key));
    std::string plain(cipher.size(), '\0');
    aes.ProcessData(reinterpret_cast<CryptoPP::byte*>(plain.data()), bytesOf(cipher), cipher.size());
    return plain;
}

std::string KeyCipher::encrypt(std::string_view plain, std::string_view chain) const {
    if (!hasKey())
        throw std::invalid_argument("no key");
    if (!chain.empty() && chain.size() != kBlock)
        throw std::invalid_argument("a CBC chain continues from 16 cipher bytes");
    std::string filled(plain);
    // 20 plain bytes are filled to 32; 16 stay 16; an empty input gives empty cipher text.
    filled.resize((plain.size() + kBlock - 1) / kBlock * kBlock, '\0');
    const std::string_view iv = chain.empty() ? std::string_view(m_key) : chain;
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes(bytesOf(m_key), kBlock, bytesOf(iv));
    std::string cipher(filled.size(), '\0');
    aes.ProcessData(reinterpret_cast<CryptoPP::byte*>(cipher.data()), bytesOf(filled), filled.size());
    return cipher;
}

std::string KeyCipher::decryptText(const std::string& base64) const {
    std::string cipher;
    CryptoPP::StringSource(base64, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(cipher)));
    const std::string plain = decrypt(cipher);
    // When there is no zero byte, find returns npos and the whole plain text is kept.
    return plain.substr(0, plain.find('\0'));
}

std::string KeyCipher::encryptToBase64(const std::string& plain) const {
    std::string text;
    CryptoPP::StringSource(encrypt(plain), true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
    return text;
}

std::string KeyCipher::blockToken(const std::string& id, const std::string& pathSvr) const {
    // The 32 hex digits are exactly two AES blocks, so no fill is added and the token is always 44
    // Base64 characters.
    return encryptToBase64(md5Hex(id + pathSvr + "block"));
}

std::string KeyCipher::md5Hex(std::string_view bytes) {
    CryptoPP::Weak::MD5 md5;
    md5.Update(bytesOf(bytes), bytes.size());
    return hexOf(md5);
}

std::string KeyCipher::fileMd5Hex(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::system_error(errno, std::generic_category(), "open " + path);
    CryptoPP::Weak::MD5 md5;
    std::vector<char> piece(kHashPiece);
    // The last read returns false when it is short, but gcount is then still positive, so the tail
    // is hashed; the loop ends when a read yields nothing.
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
        md5.Update(reinterpret_cast<const CryptoPP::byte*>(piece.data()), static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        throw std::system_error(errno, std::generic_category(), "read " + path);
    return hexOf(md5);
}

bool KeyCipher::isMd5Hex(std::string_view text) {
    // The lambda takes unsigned char so that bytes above 127 reach isxdigit as valid values.
    return text.size() == 2 * CryptoPP::Weak::MD5::DIGESTSIZE &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace contract
