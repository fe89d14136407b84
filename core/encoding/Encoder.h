#pragma once

#include <memory>
#include <string>

#include <boost/shared_array.hpp>
#include <cryptopp/filters.h>
#include <cryptopp/secblock.h>

#include "core/util/BufferView.h"

// Text and byte conversions of the core library: character sets, percent-encoding, Base64,
// digests, HMAC, AES (CFB, ECB, CBC, CBC with ciphertext stealing) and RSA encryption.
// Every operation is a pure function of its arguments; an Encoder may be shared between threads.
class Encoder {
public:
    // The two forms of `url_encode`: Strict escapes every byte outside its small set;
    // KeepEscapes also keeps '~' and lets existing "%XX" escapes pass through.
    enum class UrlForm { Strict, KeepEscapes };
    using Padding = CryptoPP::BlockPaddingSchemeDef::BlockPaddingScheme;

    explicit Encoder(UrlForm form = UrlForm::Strict);
    virtual ~Encoder();
    Encoder(const Encoder&) = default;
    Encoder& operator=(const Encoder&) = default;

    // Character sets: wide text holds one code point per element; the multibyte code page is GBK.
    std::string to_utf8(const std::wstring& w) const;
    std::wstring from_utf8(const std::string& utf8) const;
    std::string to_multibyte(const std::wstring& w) const;
    std::wstring from_multibyte(const std::string& a) const;
    // GBK bytes to UTF-8 bytes.
    std::string to_utf8(const std::string& a) const;

    // Percent-encoding and Base64.
    std::string url_encode(const std::string& txt) const;
    std::string url_decode(const std::string& src) const;
    // `url_encode`, with the query separators ? = & : / left readable.
    std::string url_safe_encode(const std::string& txt) const;
    std::string base64(const std::string& w) const;
    std::string base64_encode(const char* w) const;
    // Skips the padding and every character outside the standard alphabet.
    std::string base64_decode(const char* w) const;
    std::string url_safe_base64(const std::string& a) const;
    std::string url_safe_base64(boost::shared_array<unsigned char> arr, int len) const;

    // Digests as hexadecimal text in the case chosen by `uppercase`.
    std::string md5(const std::string& w, bool uppercase) const;
    std::string md5(const char* data, long len, bool uppercase) const;
    std::string sha1(const BufferView<char>& data, bool uppercase) const;
    std::string sha256(const std::string& txt, bool uppercase) const;
    std::string sha256(boost::shared_array<char> data, long len, bool uppercase) const;
    std::string sha256(const BufferView<char>& data, bool uppercase) const;
    std::string sha256(const char* data, long len, bool uppercase) const;
    // CRC-32 with its bytes least significant first, as lower-case hex ("abc" -> "c2412435").
    std::string crc(const std::string& v) const;
    // HMAC of `txt` keyed with `key`, as standard Base64.
    std::string hmac_sha256_hex(const std::string& key, std::string txt) const;
    std::string hmac_sha1_crypto(const std::string& key, std::string txt) const;

    // AES-256-CFB; key and IV filled up with '0'; upper-case hex cipher text.
    std::string aes_encode(const std::string& v, const std::string& ivVal, const std::string& kv) const;
    std::string aes_decode(const std::string& v, const std::string& ivVal, const std::string& kv) const;
    // AES-256-CFB with a key of at least 32 bytes (std::invalid_argument otherwise).
    std::string aes_cfb_encode(const std::string& v, const std::string& ivVal,
                               const std::string& key) const;
    std::string aes_cfb_decode(const std::string& v, const std::string& ivVal,
                               const std::string& key) const;
    // AES-256-CFB; key and IV filled up with zero bytes; text form chosen by `trans`.
    std::string cfb_encode(const std::string& v, const std::string& ivVal, const std::string& keyVal,
                           const std::string& trans, Padding padding) const;
    std::string cfb_decode(const std::string& v, const std::string& ivVal, const std::string& keyVal,
                           const std::string& trans, Padding padding) const;
    // AES-256-ECB with zero padding; key filled up with '0'.
    std::string aes_ecb_encode(const std::string& v, const std::string& kv) const;
    std::string aes_ecb_decode(const std::string& v, const std::string& kv) const;
    // AES-128-CBC; key and IV filled up with '0'; plaintext zero-filled to whole blocks.
    std::string aes_cbc_encode(const std::string& txt, const std::string& iv, const std::string& key,
                               const std::string& trans, Padding padding) const;
    std::string aes_cbc_decode(const std::string& txt, const std::string& iv, const std::string& key,
                               const std::string& trans, Padding padding) const;
    std::shared_ptr<CryptoPP::SecByteBlock> aes_cbc_encode(const CryptoPP::byte* data, int dataLen,
                                                           const std::string& iv,
                                                           const std::string& key) const;
    std::shared_ptr<CryptoPP::SecByteBlock> aes_cbc_decode(const CryptoPP::byte* data, int dataLen,
                                                           const std::string& iv,
                                                           const std::string& key) const;
    // AES-256-CBC with ciphertext stealing; key and IV filled up with '0'.
    std::string aes_cbc_cts_encode(const std::string& v, const std::string& ivVal,
                                   const std::string& kv) const;
    std::string aes_cbc_cts_decode(const std::string& v, const std::string& ivVal,
                                   const std::string& kv) const;
    // RSAES-PKCS1-v1_5 under the Base64 X.509 public key `key`; Base64 cipher text.
    std::string rsa_encode(const std::string& v, const std::string& seed, const std::string& key) const;

private:
    UrlForm m_urlForm;
};
