#pragma once

#include <memory>

#include "core/hash/DataCrypto.h"

namespace CryptoPP {
class HashTransformation;
}

// SHA-1 as 40 lower-case hex digits.
class Sha1Crypto : public DataCrypto {
public:
    Sha1Crypto();
    ~Sha1Crypto() override;
    void update(const unsigned char* input, std::size_t length) override;
    std::string toString() override;

private:
    std::unique_ptr<CryptoPP::HashTransformation> m_hash;
};
