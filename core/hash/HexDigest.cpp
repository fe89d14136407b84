/*
 * Writes each byte as two lower-case hex digits, high nibble first, so 0x3a becomes "3a".
 */
#include "core/hash/HexDigest.h"

std::string hexDigest(const unsigned char* digest, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0x0f]);
    }
    return text;
}
