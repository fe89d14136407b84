#pragma once

#include <cstddef>
#include <string>

// The bytes of a digest as lower-case hex.
std::string hexDigest(const unsigned char* digest, std::size_t length);
