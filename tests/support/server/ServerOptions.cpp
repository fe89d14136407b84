/*
 * Turns the server's arguments into a ServerOptions: parse walks them as name and value pairs and
 * fails with the usage text on a name without a value, an unknown name or a missing --root.
 */
#include "tests/support/server/ServerOptions.h"

#include <stdexcept>

namespace testserver {

namespace {

std::uint16_t portNumber(const std::string& text) {
    std::size_t used = 0;
    // std::stoul itself throws std::invalid_argument when the text starts with no number and
    // std::out_of_range beyond unsigned long.
    const unsigned long value = std::stoul(text, &used);
    // Trailing text as in "80x" leaves used short of the size, and 65536 is over the range, so
    // both are refused.
    if (used != text.size() || value > 65535)
        throw std::invalid_argument("bad port " + text);
    return static_cast<std::uint16_t>(value);
}

}  // namespace

ServerOptions ServerOptions::parse(const std::vector<std::string>& args) {
    ServerOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        // A name with nothing after it, such as a lone trailing "--port", is refused.
        if (i + 1 >= args.size())
            throw std::invalid_argument(usage());
        const std::string& value = args[++i];
        // A repeated option is read again and its last value wins.
        if (name == "--root")
            options.m_root = value;
        else if (name == "--port")
            options.m_port = portNumber(value);
        else if (name == "--host")
            options.m_host = value;
        else if (name == "--key")
            options.m_key = value;
        else
            throw std::invalid_argument(usage());
    }
    if (options.m_root.empty())
        throw std::invalid_argument(usage());
    return options;
}

std::string ServerOptions::usage() {
    return "usage: transfer_test_server --root DIR [--port N] [--host ADDR] [--key KEY]";
}

}  // namespace testserver
