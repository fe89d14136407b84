/*
 * Computes MD5 digests and AES-CBC ciphertexts with Crypto++ directly, so the tests can compare
 * them with what the programs produce. md5Hex and encryptText each run one Crypto++ source-to-sink
 * pipeline, and the other two functions only wrap them.
 */
#include "tests/integration/PageCrypto.h"

#include "tests/support/ScratchDir.h"

// Crypto++ declares Weak::MD5 only when this macro is defined before its headers are included.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>

namespace integration {

namespace {

const CryptoPP::byte* bytesOf(const std::string& text) {
    return reinterpret_cast<const CryptoPP::byte*>(text.data());
}

}  // namespace

std::string PageCrypto::md5Hex(const std::string& bytes) {
    std::string hex;
    CryptoPP::Weak::MD5 md5;
    // The `true` pumps the whole input at construction, and `false` makes the hex lower case.
    CryptoPP::StringSource(bytes, true,
                           new CryptoPP::HashFilter(md5, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false)));
    return hex;
}

std::string PageCrypto::encryptedConnectionKey(const std::string& connectionKey) {
    return encryptText(connectionKey, kDefaultKey);
}

std::string PageCrypto::encryptText(const std::string& text, const std::string& key) {
    std::string fitted = key.substr(0, CryptoPP::AES::BLOCKSIZE);
    fitted.resize(CryptoPP::AES::BLOCKSIZE, '0');
    std::string plain = text;
    // Rounds up to whole 16-byte blocks with NUL bytes: 20 bytes become 32, 16 stay 16, and an
    // empty text stays empty.
    plain.resize((plain.size() + CryptoPP::AES::BLOCKSIZE - 1) / CryptoPP::AES::BLOCKSIZE * CryptoPP::AES::BLOCKSIZE,
                 '\0');
    // The fitted key also serves as the IV.
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes(bytesOf(fitted), fitted.size(), bytesOf(fitted));
    std::string cipher(plain.size(), '\0');
    aes.ProcessData(reinterpret_cast<CryptoPP::byte*>(cipher.data()), bytesOf(plain), plain.size());
    std::string encoded;
    // `false` keeps the Base64 on one line.
    CryptoPP::StringSource(cipher, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(encoded), false));
    return encoded;
}

std::string md5OfFile(const std::string& path) {
    return PageCrypto::md5Hex(testsupport::readFile(path));
}

}  // namespace integration
