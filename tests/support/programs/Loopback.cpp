/*
 * Answers port questions in two ways. One is binding a listening socket through TcpSocket. The
 * other is reading the kernel's /proc/net/tcp and /proc/net/tcp6 tables, whose rows give each
 * socket's local address and port in hex and its state as a code. waitUntilListening polls the
 * table reading, so it sees a listener without connecting to it.
 */
#include "tests/support/programs/Loopback.h"

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "tests/support/programs/TcpSocket.h"

namespace testsupport {

namespace {

constexpr char kListenState[] = "0A";

// The kernel prints an address as 32-bit words in host byte order, each as 8 hex digits.
template <std::size_t Words>
std::array<std::uint32_t, Words> addressWords(const std::string& hex) {
    std::array<std::uint32_t, Words> words{};
    for (std::size_t i = 0; i < Words; ++i)
        words[i] = static_cast<std::uint32_t>(std::stoul(hex.substr(i * 8, 8), nullptr, 16));
    return words;
}

std::string addressText(const std::string& hex) {
    char text[INET6_ADDRSTRLEN] = {};
    // Eight hex digits make one IPv4 word; anything else is read as the four words of an IPv6
    // address.
    if (hex.size() == 8) {
        const auto words = addressWords<1>(hex);
        ::inet_ntop(AF_INET, words.data(), text, sizeof text);
    } else {
        const auto words = addressWords<4>(hex);
        ::inet_ntop(AF_INET6, words.data(), text, sizeof text);
    }
    return text;
}

void collectListeners(const std::string& table, std::uint16_t port, std::vector<std::string>& out) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        // The columns are slot, local address, remote address and state; only rows in kListenState
        // count, and a table that cannot be opened yields no rows.
        if (!(fields >> slot >> local >> remote >> state) || state != kListenState)
            continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos)
            continue;
        // The port after the colon is hex too, so "1F90" matches port 8080.
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port)
            out.push_back(addressText(local.substr(0, colon)));
    }
}

}  // namespace

std::uint16_t freeLoopbackPort() {
    return TcpSocket::listenOnLoopback(0).localPort();
}

bool loopbackPortFree(std::uint16_t port) {
    try {
        TcpSocket::listenOnLoopback(port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::vector<std::string> listeningAddresses(std::uint16_t port) {
    std::vector<std::string> addresses;
    collectListeners("/proc/net/tcp", port, addresses);
    collectListeners("/proc/net/tcp6", port, addresses);
    return addresses;
}

bool waitUntilListening(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The table is checked once even with a zero timeout, then every 20 ms.
    while (listeningAddresses(port).empty()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testsupport
