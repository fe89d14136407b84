/*
 * Owning wrapper over a POSIX IPv4 stream socket: each descriptor belongs to one object, a move
 * hands it over and leaves -1 behind, and close acts at most once per descriptor. The static
 * factories combine newStreamSocket and ipv4Address. connectTo reports failure as an invalid
 * object, while a failed listen throws. sendAll and readUntil retry on EINTR and loop until
 * everything is sent, or until the terminator, end of stream or deadline is reached.
 */
#include "tests/support/programs/TcpSocket.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

sockaddr_in ipv4Address(const std::string& ipv4, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_pton returns 1 only for a valid dotted address; both 0 (bad text) and -1 end here.
    if (::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1)
        throw std::invalid_argument("not an IPv4 address: " + ipv4);
    return address;
}

int newStreamSocket() {
    // SOCK_CLOEXEC closes the descriptor in any program this process starts with exec, so child
    // programs do not hold test sockets open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    return fd;
}

}  // namespace

TcpSocket::~TcpSocket() {
    close();
}

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    // Without this guard a self-move would close the very descriptor it is about to take over.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void TcpSocket::close() {
    // std::exchange stores -1 before ::close runs, so a later call or the destructor does nothing.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

TcpSocket TcpSocket::listenOnLoopback(std::uint16_t port) {
    TcpSocket socket(newStreamSocket());
    const sockaddr_in address = ipv4Address("127.0.0.1", port);
    // On either failure errno still belongs to the failing call when it is formatted. The socket
    // object closes its descriptor while the exception unwinds.
    if (::bind(socket.m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.m_fd, 4) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    return socket;
}

TcpSocket TcpSocket::connectTo(const std::string& ipv4, std::uint16_t port) {
    TcpSocket socket(newStreamSocket());
    const sockaddr_in address = ipv4Address(ipv4, port);
    int result = 0;
    do {
        result = ::connect(socket.m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    // Any failure other than an interruption closes the socket, so callers check valid() instead
    // of catching an exception.
    if (result != 0)
        socket.close();
    return socket;
}

std::uint16_t TcpSocket::localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error(std::string("getsockname: ") + std::strerror(errno));
    return ntohs(address.sin_port);
}

bool TcpSocket::sendAll(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of SIGPIPE, so
        // sendAll returns false and the test process survives. Partial sends advance `sent`: 3000
        // bytes may go out as 2048 and then 952.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string TcpSocket::readUntil(const std::string& terminator, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    // The whole buffer is searched each turn, so a terminator split across two recv calls still
    // matches.
    while (received.find(terminator) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remaining time is recomputed each turn, so all polls together stay within `timeout`.
        // Whatever arrived so far is returned on expiry.
        if (left.count() <= 0)
            break;
        pollfd readable{m_fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[1024];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // n == 0 means the peer closed; the bytes received up to that point are returned.
        if (n <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

}  // namespace testsupport
