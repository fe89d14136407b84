#pragma once

#include "core/hash/EvpDigest.h"

// SHA-1 as 40 lower-case hex digits.
class Sha1Crypto : public EvpDigest {
public:
    Sha1Crypto();
};
