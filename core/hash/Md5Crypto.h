#pragma once

#include "core/hash/EvpDigest.h"

// MD5 as 32 lower-case hex digits.
class Md5Crypto : public EvpDigest {
public:
    Md5Crypto();
};
