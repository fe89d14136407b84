/*
 * Turns the program's arguments into a ServerSettings: flags are read left to right, numeric
 * values go through decimal(), and any wrong, missing or unknown argument throws
 * std::invalid_argument carrying the usage text.
 */
#include "server/reference/ServerSettings.h"

#include <algorithm>
#include <stdexcept>

namespace refserver {

namespace {

// A block is held in memory while it is checked: 1 GiB at most.
constexpr std::uint64_t kLargestMaxBlock = 1ull << 30;

// Only 1 to 19 ASCII digits pass, so std::stoull never sees a sign, a space or a value beyond 64
// bits; the bound check then applies, e.g. "65536" for --port gives "too large".
std::uint64_t decimal(const std::string& text, std::uint64_t largest) {
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw std::invalid_argument("not a decimal number: " + text + "\n" + ServerSettings::usage());
    const std::uint64_t value = std::stoull(text);
    if (value > largest)
        throw std::invalid_argument("too large: " + text + "\n" + ServerSettings::usage());
    return value;
}

}  // namespace

ServerSettings ServerSettings::parse(const std::vector<std::string>& args) {
    ServerSettings settings;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "--encrypt-downloads") {
            settings.m_encryptDownloads = true;
            continue;
        }
        // Every option except --encrypt-downloads takes a value, so such a name as the last
        // argument is refused.
        if (i + 1 >= args.size())
            throw std::invalid_argument(usage());
        // Consumes the value so the loop skips it; a repeated option keeps its last value.
        const std::string& value = args[++i];
        if (name == "--data")
            settings.m_data = value;
        else if (name == "--page")
            settings.m_page = value;
        else if (name == "--port")
            settings.m_port = static_cast<std::uint16_t>(decimal(value, 65535));
        else if (name == "--host")
            settings.m_host = value;
        else if (name == "--key")
            settings.m_key = value;
        else if (name == "--max-block")
            settings.m_maxBlock = decimal(value, kLargestMaxBlock);
        else
            throw std::invalid_argument(usage());
    }
    // --data is required, and "--max-block 0" passes decimal() but is refused here.
    if (settings.m_data.empty() || settings.m_maxBlock == 0)
        throw std::invalid_argument(usage());
    if (settings.m_encryptDownloads && settings.m_key.empty())
        throw std::invalid_argument("--encrypt-downloads needs --key\n" + usage());
    return settings;
}

std::string ServerSettings::usage() {
    return "usage: transfer_server --data DIR [--page DIR] [--port N] [--host ADDRESS] [--key KEY]\n"
           "                       [--max-block BYTES] [--encrypt-downloads]";
}

}  // namespace refserver
