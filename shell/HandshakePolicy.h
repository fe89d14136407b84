#pragma once

#include <string>
#include <vector>

// Decides whether a WebSocket handshake on the loopback server may proceed. The Host header must
// name 127.0.0.1 or localhost with the listening port (this defeats DNS rebinding). When an
// allowlist of page origins is set, a handshake from another origin is refused; a client that
// sends no Origin (a local tool rather than a browser page) is accepted.
class HandshakePolicy {
public:
    HandshakePolicy(int port, std::vector<std::string> allowedOrigins);

    // `host` and `origin` are the header values, empty when the header is missing.
    bool accepts(const std::string& host, const std::string& origin) const;
    bool hostAccepted(const std::string& host) const;
    bool originAccepted(const std::string& origin) const;
    bool acceptsEveryOrigin() const { return m_allowedOrigins.empty(); }

private:
    std::vector<std::string> m_allowedHosts;
    std::vector<std::string> m_allowedOrigins;
};
