/*
 * Decides whether a WebSocket handshake's Host and Origin header values pass, comparing each
 * case-insensitively against lists fixed at construction.
 */
#include "shell/channel/HandshakePolicy.h"

#include <algorithm>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>

namespace {

bool containsIgnoringCase(const std::vector<std::string>& values, const std::string& text)
{
    return std::any_of(values.begin(), values.end(),
                       [&text](const std::string& value) { return boost::algorithm::iequals(value, text); });
}

}  // namespace

HandshakePolicy::HandshakePolicy(int port, std::vector<std::string> allowedOrigins)
    : m_allowedHosts{"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port)},
      m_allowedOrigins(std::move(allowedOrigins))
{
}

bool HandshakePolicy::hostAccepted(const std::string& host) const
{
    return containsIgnoringCase(m_allowedHosts, host);
}

bool HandshakePolicy::originAccepted(const std::string& origin) const
{
    // An empty value passes even when the allowlist is empty.
    return origin.empty() || containsIgnoringCase(m_allowedOrigins, origin);
}
