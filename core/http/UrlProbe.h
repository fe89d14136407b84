#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One probe of a bare URL: a GET for its first byte only ("Range: bytes=0-0"), taken apart as
// soon as the answer's head is complete: the body, should a server ignore the range and send the
// whole item, is never fetched. Safe to run on many threads at once, one object per probe.
class UrlProbe {
public:
    struct Settings {
        int timeout = 30;  // connect time-out in seconds
        std::string proxyUrl;
        std::string proxyPwd;
        std::string cookie;
        bool urlEncode = true;
        // Aborts the probe when raised; may be null.
        std::shared_ptr<std::atomic_bool> stoped;
    };

    // What the answer said.
    struct Result {
        // The server answered (any status); false for no connection, a transfer error, a stop.
        bool answered = false;
        unsigned long status = 0;
        // The item's size from Content-Range or Content-Length, when one held a decimal number.
        std::optional<std::int64_t> size;
        // A 416 whose Content-Range ends with "/0": an empty item.
        bool head416 = false;
        // The server's name of the item (ProbeAnswer::serverName), not cleaned.
        std::string name;
    };

    explicit UrlProbe(Settings settings) : m_settings(std::move(settings)) {}

    // Probes `url` (white space around it trimmed).
    Result run(const std::string& url) const;

private:
    Settings m_settings;
};
