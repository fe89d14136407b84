#include "core/hash/HexDigest.h"

#include <vector>

#include <cryptopp/cryptlib.h>

std::string finishHexDigest(CryptoPP::HashTransformation& hash)
{
    std::vector<unsigned char> digest(hash.DigestSize());
    hash.Final(digest.data());
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (unsigned char b : digest) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0f]);
    }
    return text;
}
