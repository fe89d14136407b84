#include "core/hash/Sha1Crypto.h"

#include <openssl/evp.h>

Sha1Crypto::Sha1Crypto() : EvpDigest(EVP_sha1()) {}
