#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

// A synchronous WebSocket client for tests: one connection to ws://127.0.0.1:PORT/, its own
// network thread, received text frames queued in arrival order. Closes and joins on destruction.
class WsClient {
public:
    using Headers = std::map<std::string, std::string>;

    WsClient();
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Opens the connection, adding `headers` to the handshake; true once it is open.
    bool connect(std::uint16_t port, const Headers& headers = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void send(const std::string& text);
    // The next frame's text, or nothing when none arrived in time or the connection ended.
    std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when no frame arrives within `duration`.
    bool expectNoFrame(std::chrono::milliseconds duration = std::chrono::milliseconds(300));
    bool isOpen() const;
    // Closes the connection and waits briefly for the closing handshake.
    void close();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace testsupport
