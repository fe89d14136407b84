#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace testsupport {

// A plain IPv4 TCP socket that closes itself; for raw handshakes, reachability probes and for
// holding a port so that a program cannot listen on it.
class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // A socket listening on 127.0.0.1:port (0 picks a free port); throws when it cannot listen.
    static TcpSocket listenOnLoopback(std::uint16_t port = 0);
    // A socket connected to ipv4:port; an invalid socket when the connection is refused.
    static TcpSocket connectTo(const std::string& ipv4, std::uint16_t port);

    bool valid() const { return m_fd >= 0; }
    std::uint16_t localPort() const;
    bool sendAll(const std::string& bytes);
    // Reads until `terminator` has arrived, the peer closed or the timeout passed; returns all
    // bytes read.
    std::string readUntil(const std::string& terminator, std::chrono::milliseconds timeout);

private:
    explicit TcpSocket(int fd) : m_fd(fd) {}
    void close();

    int m_fd = -1;
};

}  // namespace testsupport
