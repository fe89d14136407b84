#pragma once

#include <memory>
#include <string>

#include <cryptopp/secblock.h>

// The cipher front end of both programs: AES-128-CBC with zero fill under `key`/`iv`, and the
// request token that lets the web server check that a request comes from a page knowing the key.
class CryptTool {
public:
    // Key and IV start as the process's default key (see setDefaultKey).
    CryptTool();

    // The default key that pages use to encrypt their security key; "7QK3M9XB2WLP5RZ8" unless
    // replaced at start-up. Never logged.
    static std::string defaultKey();
    static void setDefaultKey(const std::string& value);

    // Base64 of the AES-CBC cipher text of `v` (zero-filled to whole blocks).
    std::string encode(const std::string& v) const;
    // Raw cipher bytes of `len` bytes (zero-filled to a multiple of 16).
    std::shared_ptr<CryptoPP::SecByteBlock> encode(const unsigned char* buf, int len) const;
    // Plain text of Base64 cipher text, cut at its first zero byte; empty for empty input.
    std::string decode(const std::string& v) const;
    // Raw plain bytes (zero fill kept) of `len` cipher bytes.
    std::shared_ptr<CryptoPP::SecByteBlock> decode(const unsigned char* buf, int len) const;

    // The request token of an item for `action` ("init" or "block"): the MD5 of id + nameLoc
    // ("init") or id + pathSvr ("block") + action, encrypted under `connectionKey`; empty when
    // tokens are off. Uses `connectionKey` as key and IV from then on.
    std::string token(bool tokensOn, const std::string& connectionKey, const std::string& id,
                      const std::string& nameLoc, const std::string& pathSvr, const std::string& action);

    std::string iv;
    std::string key;
};
