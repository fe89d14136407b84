#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include "tests/support/programs/WsClient.h"

namespace testsupport {

// The page's side of a transfer: sends commands as JSON and waits for the program's events,
// keeping every event it saw.
class Page {
public:
    // Connects to the program on `port` and takes its greeting; false when that fails.
    bool open(std::uint16_t port);
    void close() { m_client.close(); }
    void send(const Json::Value& command);

    // The next event named one of `names` for item `id` (any id when empty), or nothing when
    // none came within `timeout`; events in between are kept in seen().
    std::optional<Json::Value> waitFor(std::initializer_list<std::string> names, const std::string& id,
                                       std::chrono::milliseconds timeout);
    // Collects events for `duration` and returns those named one of `names`.
    std::vector<Json::Value> collectFor(std::initializer_list<std::string> names, std::chrono::milliseconds duration);
    // When the frame of the last event returned arrived (before it was parsed).
    std::chrono::steady_clock::time_point lastArrival() const { return m_lastArrival; }
    // Every event received so far that is named `name`.
    std::vector<Json::Value> seen(const std::string& name) const;

private:
    std::optional<Json::Value> next(std::chrono::steady_clock::time_point deadline);

    WsClient m_client;
    std::vector<Json::Value> m_events;
    std::chrono::steady_clock::time_point m_lastArrival;
};

}  // namespace testsupport
