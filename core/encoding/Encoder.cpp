/*
 * Converts text between character sets, percent-encodes and decodes URLs, makes MD5 and CRC32 hex
 * digests, and runs AES-128-CBC, all as const members built on helpers in an unnamed namespace.
 * Crypto++ pipelines do the byte work: a source pushes data through filters into a sink, each
 * stage owning the next, so the stages created with new are freed when the source goes. The only
 * state is the URL form chosen at construction, which url_encode, and through it url_safe_encode,
 * consults. Cipher calls cut or fill the key and IV to 16 bytes and zero-fill the input to whole
 * blocks before the chosen padding.
 */
#include "core/encoding/Encoder.h"

#include <codecvt>
#include <cstdint>
#include <locale>
#include <stdexcept>
#include <string_view>

#include <iconv.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/crc.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <cryptopp/queue.h>
// Crypto++ keeps MD5 in its Weak namespace, and md5.h declares it only when this macro is defined
// before the include.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

namespace {

using CryptoPP::byte;
using Padding = Encoder::Padding;

constexpr std::size_t kAesBlock = CryptoPP::AES::BLOCKSIZE;
constexpr std::size_t kAes128Key = 16;
constexpr char kUpperHex[] = "0123456789ABCDEF";

const byte* bytesOf(const std::string& s) { return reinterpret_cast<const byte*>(s.data()); }

// Lengths come in as signed integers; a negative one is a caller's fault.
std::size_t checkedLength(long len)
{
    // Throwing here stops a negative length from wrapping to a huge size_t, e.g. -1 turning into
    // the largest value.
    if (len < 0) {
        throw std::invalid_argument("Encoder: negative data length");
    }
    return static_cast<std::size_t>(len);
}

// ---- character sets

using Utf8Converter = std::wstring_convert<std::codecvt_utf8<wchar_t>>;
using IconvHandle = std::unique_ptr<void, int (*)(iconv_t)>;

// Converts with iconv into a zero-filled area of twice the input length; the converter's status
// is ignored, so the result is whatever was produced up to the first failure or NUL byte.
std::string convertCodePage(const std::string& input, const char* to, const char* from)
{
    const iconv_t raw = iconv_open(to, from);
    // iconv_open returns (iconv_t)-1 for an unknown pair of encodings, and the caller then gets an
    // empty string.
    if (raw == reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1))) {
        return {};
    }
    const IconvHandle converter(raw, iconv_close);
    // iconv takes non-const char pointers and advances them, so it works on a copy of the input.
    std::string in(input);
    std::string out(2 * input.size(), '\0');
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    iconv(converter.get(), &inPtr, &inLeft, &outPtr, &outLeft);
    return std::string(out.c_str());
}

// ---- percent-encoding

bool isAsciiAlnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isKeptByUrlEncode(char c)
{
    // In the default form, "a b/c~" becomes "a%20b/c%7E", because the tilde is not in this set.
    return isAsciiAlnum(c) || std::string_view("-./:_()*").find(c) != std::string_view::npos;
}

void appendEscape(std::string& out, char c)
{
    // The cast to unsigned char keeps bytes above 0x7F positive, so 0xE4 gives "%E4" and both
    // table indexes stay within 0..15.
    const auto value = static_cast<unsigned char>(c);
    out += '%';
    out += kUpperHex[value >> 4];
    out += kUpperHex[value & 0x0F];
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    // -1 marks a character that is not a hex digit; url_decode checks for it before using the
    // value.
    return -1;
}

// ---- Base64, hex and digests

std::string base64Of(const std::string& bytes)
{
    std::string out;
    // false turns off line breaks, so the Base64 text is a single line however long it is.
    CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
    return out;
}

std::string fromBase64(const std::string& text)
{
    std::string out;
    CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
    return out;
}

std::string toHex(const std::string& bytes)
{
    std::string out;
    // true asks for uppercase digits, e.g. the bytes 0xAB 0x01 give "AB01".
    CryptoPP::StringSource(bytes, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), true));
    return out;
}

std::string fromHex(const std::string& text)
{
    std::string out;
    CryptoPP::StringSource(text, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
    return out;
}

template <class Hash>
std::string hexDigest(const byte* data, std::size_t len, bool uppercase)
{
    Hash hash;
    std::string out;
    auto* hexSink = new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), uppercase);
    // The ArraySource pumps all the data at once and owns the HashFilter, which owns the encoder
    // and the sink. out then holds the digest in hex: 32 characters for MD5, 8 for CRC32.
    CryptoPP::ArraySource(data, len, true, new CryptoPP::HashFilter(hash, hexSink));
    return out;
}

template <class Hash>
std::string hexDigest(const char* data, std::size_t len, bool uppercase)
{
    return hexDigest<Hash>(reinterpret_cast<const byte*>(data), len, uppercase);
}

// ---- ciphers

// The first `size` bytes of `value`, filled up with `fill` when shorter.
std::string fitted(const std::string& value, std::size_t size, char fill)
{
    // fitted("abc", 16, '0') gives "abc0000000000000"; a key longer than 16 bytes is cut to its
    // first 16.
    std::string result = value.substr(0, size);
    result.resize(size, fill);
    return result;
}

// Key and IV are filled up with the character '0'.
std::string key128(const std::string& key) { return fitted(key, kAes128Key, '0'); }
std::string ivOf(const std::string& iv) { return fitted(iv, kAesBlock, '0'); }

// Zero bytes that bring `len` up to the next multiple of the AES block size.
std::size_t zeroFillFor(std::size_t len) { return (kAesBlock - len % kAesBlock) % kAesBlock; }

// The comparison ignores case, so "Base64" also counts; any other value, empty included, selects
// hex.
bool wantsBase64(const std::string& trans) { return boost::algorithm::iequals(trans, "base64"); }

std::string toTextForm(const std::string& bytes, const std::string& trans)
{
    return wantsBase64(trans) ? base64Of(bytes) : toHex(bytes);
}

std::string fromTextForm(const std::string& text, const std::string& trans)
{
    return wantsBase64(trans) ? fromBase64(text) : fromHex(text);
}

void setKey(CryptoPP::SimpleKeyingInterface& mode, const std::string& key, const std::string& iv)
{
    mode.SetKeyWithIV(bytesOf(key), key.size(), bytesOf(iv), iv.size());
}

// Runs `mode` over `len` bytes followed by `zeroFill` zero bytes, with `padding`, into `sink`
// (which the filter owns).
void transformInto(CryptoPP::StreamTransformation& mode, const byte* data, std::size_t len,
                   std::size_t zeroFill, Padding padding, CryptoPP::BufferedTransformation* sink)
{
    // zeroFill is always below the block size, since zeroFillFor yields 0 to 15 and the other
    // caller passes 0, so one block of zeros always covers it.
    static const byte zeros[kAesBlock] = {};
    // The filter takes ownership of sink and applies the padding at MessageEnd, when the last
    // block is flushed into it.
    CryptoPP::StreamTransformationFilter filter(mode, sink, padding);
    filter.Put(data, len);
    filter.Put(zeros, zeroFill);
    filter.MessageEnd();
}

// Keys a fresh `Mode` with key and IV and runs it over `input`.
template <class Mode>
std::string runMode(const std::string& input, std::size_t zeroFill, Padding padding, const std::string& key,
                    const std::string& iv)
{
    Mode mode;
    setKey(mode, key, iv);
    std::string out;
    transformInto(mode, bytesOf(input), input.size(), zeroFill, padding, new CryptoPP::StringSink(out));
    return out;
}

// AES-128-CBC over zero-filled bytes with zero padding, collected into a byte block.
template <class Mode>
std::shared_ptr<CryptoPP::SecByteBlock> runCbcBytes(const byte* data, int dataLen, const std::string& iv,
                                                    const std::string& key)
{
    const std::size_t len = checkedLength(dataLen);
    Mode mode;
    setKey(mode, key128(key), ivOf(iv));
    CryptoPP::ByteQueue queue;
    // The Redirector forwards output to the queue without owning it, so the queue is still there
    // to read once the filter is gone.
    transformInto(mode, data, len, zeroFillFor(len), Padding::ZEROS_PADDING, new CryptoPP::Redirector(queue));
    // MaxRetrievable is the number of bytes the filter emitted, e.g. 32 when encrypting 20 input
    // bytes, and Get moves them all into a block of that size.
    auto block = std::make_shared<CryptoPP::SecByteBlock>(static_cast<std::size_t>(queue.MaxRetrievable()));
    queue.Get(block->data(), block->size());
    return block;
}

using CbcEncryption = CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption;
using CbcDecryption = CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption;

}  // namespace

Encoder::Encoder(UrlForm form) : m_urlForm(form) {}

Encoder::~Encoder() = default;

// ---- character sets

std::string Encoder::to_utf8(const std::wstring& w) const
{
    // An empty input skips the converter; otherwise wstring_convert throws std::range_error on
    // text it cannot convert.
    return w.empty() ? std::string() : Utf8Converter().to_bytes(w);
}

std::wstring Encoder::from_utf8(const std::string& utf8) const
{
    return utf8.empty() ? std::wstring() : Utf8Converter().from_bytes(utf8);
}

std::string Encoder::to_utf8(const std::string& a) const
{
    // The narrow text is read as GBK. An unavailable converter gives an empty string, and an
    // invalid byte cuts the result short.
    return a.empty() ? std::string() : convertCodePage(a, "UTF-8", "GBK");
}

// ---- percent-encoding

std::string Encoder::url_encode(const std::string& txt) const
{
    // KeepEscapes also passes through '~' and existing escapes, so text that is already encoded is
    // not encoded a second time.
    const bool keepEscapes = m_urlForm == UrlForm::KeepEscapes;
    std::string out;
    for (std::size_t i = 0; i < txt.size(); ++i) {
        const char c = txt[i];
        if (isKeptByUrlEncode(c) || (keepEscapes && c == '~')) {
            out += c;
        } else if (keepEscapes && c == '%' && i + 1 < txt.size() && isAsciiAlnum(txt[i + 1])) {
            out += c;
            out += txt[++i];
        } else {
            appendEscape(out, c);
        }
    }
    return out;
}

std::string Encoder::url_decode(const std::string& src) const
{
    std::string out;
    for (std::size_t i = 0; i < src.size(); ++i) {
        const char c = src[i];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else if (i + 2 < src.size() && hexDigitValue(src[i + 1]) >= 0 && hexDigitValue(src[i + 2]) >= 0) {
            // Each digit pair becomes one byte, e.g. "a+b%21" decodes to "a b!". A '%' with fewer
            // than two characters after it, as in a trailing "%4", is dropped and the '4' is
            // copied.
            out += static_cast<char>(hexDigitValue(src[i + 1]) * 16 + hexDigitValue(src[i + 2]));
            i += 2;
        }
        // A '%' that starts no valid escape is dropped.
    }
    return out;
}

std::string Encoder::url_safe_encode(const std::string& txt) const
{
    std::string out = url_encode(txt);
    // url_encode escapes the query delimiters, e.g. "a?b=c" becomes "a%3Fb%3Dc", and these
    // replacements turn them back into "a?b=c".
    boost::algorithm::replace_all(out, "%3F", "?");
    boost::algorithm::replace_all(out, "%3D", "=");
    boost::algorithm::replace_all(out, "%26", "&");
    boost::algorithm::replace_all(out, "%3A", ":");
    boost::algorithm::replace_all(out, "%2F", "/");
    return out;
}

// ---- digests

std::string Encoder::md5(const std::string& w, bool uppercase) const
{
    // The length is passed as long, so it goes through the same negative check as the pointer
    // form.
    return md5(w.data(), static_cast<long>(w.size()), uppercase);
}

std::string Encoder::md5(const char* data, long len, bool uppercase) const
{
    // checkedLength throws std::invalid_argument when len is negative; uppercase only chooses the
    // case of the 32 hex digits.
    return hexDigest<CryptoPP::Weak::MD5>(data, checkedLength(len), uppercase);
}

std::string Encoder::crc(const std::string& v) const
{
    // CRC32 gives a 4-byte digest, so the result is always 8 lowercase hex digits.
    return hexDigest<CryptoPP::CRC32>(v.data(), v.size(), false);
}

// ---- ciphers

std::string Encoder::aes_cbc_encode(const std::string& txt, const std::string& iv, const std::string& key,
                                    const std::string& trans, Padding padding) const
{
    // Text is zero-filled to whole blocks before padding: 20 bytes get 12 zeros and become 32,
    // while 32 bytes get none.
    const std::string cipher =
        runMode<CbcEncryption>(txt, zeroFillFor(txt.size()), padding, key128(key), ivOf(iv));
    // The cipher bytes come back as one-line Base64 when trans says so, and as uppercase hex
    // otherwise.
    return toTextForm(cipher, trans);
}

std::string Encoder::aes_cbc_decode(const std::string& txt, const std::string& iv, const std::string& key,
                                    const std::string& trans, Padding padding) const
{
    // The text form is decoded to bytes first; decryption adds no zero fill and applies the
    // padding as given.
    return runMode<CbcDecryption>(fromTextForm(txt, trans), 0, padding, key128(key), ivOf(iv));
}

std::shared_ptr<CryptoPP::SecByteBlock> Encoder::aes_cbc_encode(const CryptoPP::byte* data, int dataLen,
                                                                const std::string& iv,
                                                                const std::string& key) const
{
    // The byte forms always zero-fill and use zero padding, and a negative dataLen throws
    // std::invalid_argument.
    return runCbcBytes<CbcEncryption>(data, dataLen, iv, key);
}

std::shared_ptr<CryptoPP::SecByteBlock> Encoder::aes_cbc_decode(const CryptoPP::byte* data, int dataLen,
                                                                const std::string& iv,
                                                                const std::string& key) const
{
    // Decryption goes through the same zero fill, so an input that is not a whole number of blocks
    // is extended with zeros before it is decrypted.
    return runCbcBytes<CbcDecryption>(data, dataLen, iv, key);
}
