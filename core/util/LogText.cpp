#include "core/util/LogText.h"

#include <cstdio>

std::string LogText::clip(const std::string& text, std::size_t maxBytes)
{
    const std::size_t kept = text.size() < maxBytes ? text.size() : maxBytes;
    std::string out;
    out.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            out += escaped;
        }
    }
    if (kept < text.size()) out += "...(" + std::to_string(text.size()) + " bytes)";
    return out;
}
