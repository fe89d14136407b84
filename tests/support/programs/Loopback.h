#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A loopback port that was free a moment ago (bound to port 0, read, released).
std::uint16_t freeLoopbackPort();
// True when a socket can listen on 127.0.0.1:port right now.
bool loopbackPortFree(std::uint16_t port);
// The local addresses (IPv4 and IPv6, as text) of every listening TCP socket on `port`, read
// from the kernel's socket tables without opening a connection.
std::vector<std::string> listeningAddresses(std::uint16_t port);
// Waits until some socket listens on `port`; false on timeout.
bool waitUntilListening(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace testsupport
