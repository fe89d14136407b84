#include "core/hash/Md5Crypto.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "core/hash/HexDigest.h"

Md5Crypto::Md5Crypto() : md5(std::make_unique<CryptoPP::Weak::MD5>()) {}

Md5Crypto::~Md5Crypto() = default;

void Md5Crypto::update(const unsigned char* input, std::size_t length)
{
    md5->Update(input, length);
}

std::string Md5Crypto::toString()
{
    return finishHexDigest(*md5);
}
