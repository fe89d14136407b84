#pragma once

#include <memory>
#include <string>

#include <cryptopp/filters.h>
#include <cryptopp/secblock.h>

// Text and byte conversions of the core library: character sets, percent-encoding, digests and
// AES-128-CBC. Every operation is a pure function of its arguments; an Encoder may be shared
// between threads.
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

    // Character sets: wide text holds one code point per element.
    std::string to_utf8(const std::wstring& w) const;
    std::wstring from_utf8(const std::string& utf8) const;
    // GBK bytes to UTF-8 bytes.
    std::string to_utf8(const std::string& a) const;

    // Percent-encoding.
    std::string url_encode(const std::string& txt) const;
    std::string url_decode(const std::string& src) const;
    // `url_encode`, with the query separators ? = & : / left readable.
    std::string url_safe_encode(const std::string& txt) const;

    // MD5 as hexadecimal text in the case chosen by `uppercase`.
    std::string md5(const std::string& w, bool uppercase) const;
    std::string md5(const char* data, long len, bool uppercase) const;
    // CRC-32 with its bytes least significant first, as lower-case hex ("abc" -> "c2412435").
    std::string crc(const std::string& v) const;

    // AES-128-CBC; key and IV filled up with '0'; plaintext zero-filled to whole blocks; cipher
    // text as Base64 when `trans` is "base64" (any case), else as upper-case hex.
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

private:
    UrlForm m_urlForm;
};
