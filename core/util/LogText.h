#pragma once

#include <cstddef>
#include <string>

// Outside text (names, ids, paths, exception texts that quote them) made fit for one log line:
// bytes outside printable ASCII are written as \xNN, and only the first `maxBytes` bytes are
// kept, with the full length noted after a cut, so a hostile text can neither break the line
// nor flood the log.
class LogText {
public:
    static constexpr std::size_t kDefaultMax = 256;

    static std::string clip(const std::string& text, std::size_t maxBytes = kDefaultMax);
};
