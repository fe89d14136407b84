#pragma once

#include <memory>

#include "core/hash/DataCrypto.h"

namespace CryptoPP {
class HashTransformation;
}

// MD5 as 32 lower-case hex digits.
class Md5Crypto : public DataCrypto {
public:
    Md5Crypto();
    ~Md5Crypto() override;
    void update(const unsigned char* input, std::size_t length) override;
    std::string toString() override;

private:
    std::unique_ptr<CryptoPP::HashTransformation> md5;
};
