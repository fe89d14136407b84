#pragma once

#include <string>

namespace brannix {

// Length limits of local names built from server names.
struct NameLimit {
    int fileLen = 0;     // most characters of a file name's stem; 0 means no limit
    int folderLen = 0;   // most characters of a folder name; 0 means no limit
    std::string hash;    // "crc" or "md5" (any case) appends that digest of the name; else none
    int hashLen = 4;     // characters of the digest that are appended
};

}  // namespace brannix
