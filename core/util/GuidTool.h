#pragma once

#include <string>

// Random (version 4) GUID texts, safe to call from any number of threads at once.
class GuidTool {
public:
    // Canonical lower-case form of 36 characters; with igoSeparator the 32 hex digits alone.
    static std::string gen(bool igoSeparator);
    static std::string create(bool igoSeparator);
};
