#pragma once

#include <boost/crc.hpp>

#include "core/hash/DataCrypto.h"

// CRC-32 (IEEE 802.3) as upper-case hex without leading zeros.
class CrcCrypto : public DataCrypto {
public:
    void update(const unsigned char* input, std::size_t length) override;
    std::string toString() override;

private:
    boost::crc_32_type m_crc;
};
