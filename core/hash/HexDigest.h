#pragma once

#include <string>

namespace CryptoPP {
class HashTransformation;
}

// Finishes `hash` and writes its digest as lower-case hex.
std::string finishHexDigest(CryptoPP::HashTransformation& hash);
