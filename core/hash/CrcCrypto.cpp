/*
 * Feeds bytes to a Boost CRC-32 accumulator and prints its running checksum, which toString leaves
 * unchanged.
 */
#include "core/hash/CrcCrypto.h"

#include <cstdio>

void CrcCrypto::update(const unsigned char* input, std::size_t length)
{
    m_crc.process_bytes(input, length);
}

std::string CrcCrypto::toString()
{
    // Eight hex digits and the terminator.
    char text[9];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(m_crc.checksum()));
    return text;
}
