/*
 * Wraps Encoder's AES-CBC calls with this object's key and IV, which start as a process-wide
 * default key kept behind a mutex. token() builds the text for an action, hashes it and encrypts
 * the hash under the connection key.
 */
#include "engine/command/CryptTool.h"

#include <mutex>

#include "core/encoding/Encoder.h"

namespace {

std::mutex g_defaultKeyMutex;

// A function-local static is built on its first use, so the key exists before any CryptTool is
// made, even one made during static initialisation.
std::string& defaultKeyStorage()
{
    static std::string value = "7QK3M9XB2WLP5RZ8";
    return value;
}

}  // namespace

// Both IV and key take the same default key.
CryptTool::CryptTool() : iv(defaultKey()), key(defaultKey()) {}

std::string CryptTool::defaultKey()
{
    std::lock_guard<std::mutex> lock(g_defaultKeyMutex);
    return defaultKeyStorage();
}

void CryptTool::setDefaultKey(const std::string& value)
{
    std::lock_guard<std::mutex> lock(g_defaultKeyMutex);
    defaultKeyStorage() = value;
}

std::string CryptTool::encode(const std::string& v) const
{
    return Encoder().aes_cbc_encode(v, iv, key, "base64", Encoder::Padding::ZEROS_PADDING);
}

std::shared_ptr<CryptoPP::SecByteBlock> CryptTool::encode(const unsigned char* buf, int len) const
{
    return Encoder().aes_cbc_encode(buf, len, iv, key);
}

std::string CryptTool::decode(const std::string& v) const
{
    // Empty input returns at once, without being handed to the decoder.
    if (v.empty()) return std::string();
    const std::string plain = Encoder().aes_cbc_decode(v, iv, key, "base64", Encoder::Padding::ZEROS_PADDING);
    return plain.substr(0, plain.find('\0'));
}

std::shared_ptr<CryptoPP::SecByteBlock> CryptTool::decode(const unsigned char* buf, int len) const
{
    return Encoder().aes_cbc_decode(buf, len, iv, key);
}

std::string CryptTool::token(bool tokensOn, const std::string& connectionKey, const std::string& id,
                             const std::string& nameLoc, const std::string& pathSvr, const std::string& action)
{
    // With tokens off, `iv` and `key` keep their previous values.
    if (!tokensOn) return std::string();
    iv = connectionKey;
    key = connectionKey;
    // E.g. id "7", pathSvr "/a" and action "block" give "7/ablock"; any action other than "init"
    // or "block" hashes only id + action.
    std::string text = id;
    if (action == "init") text += nameLoc;
    else if (action == "block") text += pathSvr;
    text += action;
    return encode(Encoder().md5(text, false));
}
