/*
 * Wraps one libcrypto digest context. The constructor allocates it and starts it for one digest
 * type, update feeds it, and toString finishes it, hex-encodes the result and starts it again, so
 * one object can hash several inputs in turn.
 */
#include "core/hash/EvpDigest.h"

#include <stdexcept>

#include <openssl/evp.h>

#include "core/hash/HexDigest.h"

void EvpDigest::FreeContext::operator()(EVP_MD_CTX* ctx) const
{
    EVP_MD_CTX_free(ctx);
}

EvpDigest::EvpDigest(const EVP_MD* type) : m_type(type), m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx) throw std::runtime_error("libcrypto: no digest context");
    restart();
}

EvpDigest::~EvpDigest() = default;

void EvpDigest::restart()
{
    if (EVP_DigestInit_ex(m_ctx.get(), m_type, nullptr) != 1)
        throw std::runtime_error("libcrypto: digest cannot start");
}

void EvpDigest::update(const unsigned char* input, std::size_t length)
{
    if (EVP_DigestUpdate(m_ctx.get(), input, length) != 1)
        throw std::runtime_error("libcrypto: digest update failed");
}

std::string EvpDigest::toString()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_ctx.get(), digest, &length) != 1)
        throw std::runtime_error("libcrypto: digest cannot finish");
    // A finished context cannot take more input until it is started again; restarting here lets
    // the next update begin a new digest.
    restart();
    return hexDigest(digest, length);
}
