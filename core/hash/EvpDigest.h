#pragma once

#include <memory>

#include "core/hash/DataCrypto.h"

struct evp_md_ctx_st;
struct evp_md_st;

// A digest computed by OpenSSL's libcrypto (EVP), written as lower-case hex. After toString()
// the digest starts again from empty input.
class EvpDigest : public DataCrypto {
public:
    ~EvpDigest() override;
    void update(const unsigned char* input, std::size_t length) override;
    std::string toString() override;

protected:
    // `type` is one of libcrypto's digests (EVP_md5(), EVP_sha1()); throws std::runtime_error
    // when libcrypto cannot start it.
    explicit EvpDigest(const evp_md_st* type);

private:
    struct FreeContext {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    void restart();

    const evp_md_st* m_type;
    std::unique_ptr<evp_md_ctx_st, FreeContext> m_ctx;
};
