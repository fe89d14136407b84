#include "core/hash/Sha1Crypto.h"

#include <cryptopp/sha.h>

#include "core/hash/HexDigest.h"

Sha1Crypto::Sha1Crypto() : m_hash(std::make_unique<CryptoPP::SHA1>()) {}

Sha1Crypto::~Sha1Crypto() = default;

void Sha1Crypto::update(const unsigned char* input, std::size_t length)
{
    m_hash->Update(input, length);
}

std::string Sha1Crypto::toString()
{
    return finishHexDigest(*m_hash);
}
