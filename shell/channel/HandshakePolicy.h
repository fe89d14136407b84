#pragma once

#include <string>
#include <vector>

// The fixed handshake rules of the loopback server. The Host header must name 127.0.0.1 or
// localhost with the listening port (this defeats DNS rebinding). A client that sends no Origin (a
// local tool rather than a browser page) and a page whose origin is on the allowlist of the
// command line pass at once; every other origin needs the user's consent (OriginConsent).
class HandshakePolicy {
public:
    HandshakePolicy(int port, std::vector<std::string> allowedOrigins);

    // `host` and `origin` are the header values, empty when the header is missing.
    bool hostAccepted(const std::string& host) const;
    // No Origin, or an origin on the allowlist (compared without regard to letter case).
    bool originAccepted(const std::string& origin) const;

private:
    std::vector<std::string> m_allowedHosts;
    std::vector<std::string> m_allowedOrigins;
};
