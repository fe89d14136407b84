#pragma once

#include <string>

// Text helpers of the core library.
class StringTool {
public:
    // `text` (UTF-8, handled as bytes) without the sequences that must not appear in local file
    // names: blanks, < > ? ？ | ~ $, and the two-character texts backslash-r and backslash-n.
    static std::string formatPath(const std::string& text);
};
