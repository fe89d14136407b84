/*
 * Binds the libcrypto digest wrapper to MD5.
 */
#include "core/hash/Md5Crypto.h"

#include <openssl/evp.h>

Md5Crypto::Md5Crypto() : EvpDigest(EVP_md5()) {}
