// A fast upload sink for benchmarks: an HTTP/1.0 and 1.1 server (on 127.0.0.1 unless --host
// names another IPv4 address, e.g. the server's end of a benchmark link) that reads every
// body byte of every request (Content-Length or chunked), discards them and answers
//   200 {"offset":N,"msg":"ok"}   (N: the request's "blockOffset" header, 0 when absent)
// in one write. HTTP/1.0 and "Connection: close" requests are answered and closed; other
// connections are kept for the next request. One thread per connection, 1 MiB reads.
//
// Usage: bench_upload_sink [--host A] [--port N]    (N = 0, the default, picks a free port)
// Prints "port=<N>" on standard output once it listens; runs until it is killed. Any method and
// target is accepted, e.g.
//   curl -s -o /dev/null -w '%{speed_upload}\n' -H 'blockOffset: 0' -X POST -T FILE http://127.0.0.1:N/
//   curl -s -o /dev/null -w '%{speed_upload}\n' -F file=@FILE http://127.0.0.1:N/
// A request line or header that cannot be read, or a "blockOffset" or Content-Length that is not
// a decimal number, gets 400 and the connection is closed.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::size_t kHeadLimit = 64 * 1024;
constexpr std::string_view kLineEnd = "\r\n";

// A file descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;

    int get() const { return m_fd; }

private:
    int m_fd;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
        if (equalsIgnoringCase(text.substr(i, word.size()), word))
            return true;
    return false;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A whole decimal or hexadecimal number (no sign, no blanks), or nothing.
std::optional<std::uint64_t> numberOf(std::string_view text, int base) {
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// What the sink needs from a request head.
struct RequestHead {
    bool http10 = false;
    bool close = false;
    bool chunked = false;
    bool expectContinue = false;
    std::optional<std::uint64_t> contentLength;
    std::string blockOffset = "0";
};

// Reads the request line and the header lines; throws std::invalid_argument when they are not HTTP.
RequestHead parseHead(std::string_view head) {
    RequestHead parsed;
    std::size_t lineEnd = head.find(kLineEnd);
    const std::string_view requestLine = head.substr(0, lineEnd);
    const std::size_t versionAt = requestLine.rfind(' ');
    if (versionAt == std::string_view::npos || requestLine.substr(versionAt + 1, 5) != "HTTP/")
        throw std::invalid_argument("not an HTTP request line");
    parsed.http10 = requestLine.substr(versionAt + 1) == "HTTP/1.0";
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + kLineEnd.size();
        lineEnd = head.find(kLineEnd, start);
        const std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "Content-Length")) {
            parsed.contentLength = numberOf(value, 10);
            if (!parsed.contentLength)
                throw std::invalid_argument("Content-Length is not a number");
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            parsed.chunked = containsIgnoringCase(value, "chunked");
        } else if (equalsIgnoringCase(name, "Connection")) {
            parsed.close = containsIgnoringCase(value, "close");
        } else if (equalsIgnoringCase(name, "Expect")) {
            parsed.expectContinue = containsIgnoringCase(value, "100-continue");
        } else if (equalsIgnoringCase(name, "blockOffset")) {
            if (!numberOf(value, 10))
                throw std::invalid_argument("blockOffset is not a number");
            parsed.blockOffset = std::string(value);
        }
    }
    parsed.close = parsed.close || parsed.http10;
    return parsed;
}

std::string answer(int status, const char* reason, const std::string& body, bool close) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: " + (close ? "close" : "keep-alive") + "\r\n\r\n" + body;
}

// One accepted connection, served on a thread of its own: request heads are read into a 1 MiB
// buffer, bodies are received into it and dropped. The thread is joined when the object goes.
class Connection {
public:
    explicit Connection(int fd) : m_fd(fd), m_buffer(kBufferSize) {
        const int on = 1;
        ::setsockopt(m_fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_thread = std::thread([this] { run(); });
    }
    ~Connection() {
        ::shutdown(m_fd.get(), SHUT_RDWR);
        m_thread.join();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool finished() const { return m_finished; }

private:
    void run() {
        try {
            while (serveOne()) {
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "connection: %s\n", error.what());
        }
        // The peer learns at once that the connection ended; the descriptor goes with the object.
        ::shutdown(m_fd.get(), SHUT_RDWR);
        m_finished = true;
    }

    // Serves one request; false when the connection is to be closed.
    bool serveOne() {
        const std::optional<std::string> head = readUntil("\r\n\r\n", kHeadLimit);
        if (!head)
            return false;
        RequestHead request;
        try {
            request = parseHead(*head);
        } catch (const std::invalid_argument& error) {
            sendAll(answer(400, "Bad Request", std::string("{\"msg\":\"") + error.what() + "\"}", true));
            return false;
        }
        const bool hasBody = request.chunked || request.contentLength.value_or(0) > 0;
        if (request.expectContinue && hasBody && !sendAll("HTTP/1.1 100 Continue\r\n\r\n"))
            return false;
        const bool bodyRead = request.chunked ? discardChunked() : discard(request.contentLength.value_or(0));
        if (!bodyRead)
            return false;
        return sendAll(answer(200, "OK", "{\"offset\":" + request.blockOffset + ",\"msg\":\"ok\"}", request.close)) &&
               !request.close;
    }

    // Receives more bytes after those buffered; false when the peer closed or failed.
    bool fill() {
        if (m_begin == m_end) {
            m_begin = 0;
            m_end = 0;
        } else if (m_end == m_buffer.size()) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        const ssize_t got = receive(m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (got <= 0)
            return false;
        m_end += static_cast<std::size_t>(got);
        return true;
    }

    ssize_t receive(char* into, std::size_t size) {
        for (;;) {
            const ssize_t got = ::recv(m_fd.get(), into, size, 0);
            if (got >= 0 || errno != EINTR)
                return got;
        }
    }

    // The buffered text up to and including `end`, consumed; nothing when the peer closed first or
    // more than `limit` bytes came without it.
    std::optional<std::string> readUntil(std::string_view end, std::size_t limit) {
        std::size_t searched = 0;
        for (;;) {
            const std::string_view buffered(m_buffer.data() + m_begin, m_end - m_begin);
            const std::size_t at = buffered.find(end, searched);
            if (at != std::string_view::npos) {
                std::string text(buffered.substr(0, at + end.size()));
                m_begin += text.size();
                return text;
            }
            if (buffered.size() > limit)
                return std::nullopt;
            searched = buffered.size() >= end.size() ? buffered.size() - end.size() + 1 : 0;
            if (!fill())
                return std::nullopt;
        }
    }

    // Drops the next `length` bytes: first the buffered ones, then straight from the socket in
    // reads of at most 1 MiB that never reach past them (the next request stays unread).
    bool discard(std::uint64_t length) {
        const std::size_t buffered = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_end - m_begin));
        m_begin += buffered;
        length -= buffered;
        while (length > 0) {
            const ssize_t got = receive(m_buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(length, m_buffer.size())));
            if (got <= 0)
                return false;
            length -= static_cast<std::uint64_t>(got);
        }
        return true;
    }

    // Drops a chunked body: size lines, chunk data and their line ends, then the trailer lines up
    // to the blank line.
    bool discardChunked() {
        for (;;) {
            const std::optional<std::string> sizeLine = readUntil(kLineEnd, kHeadLimit);
            if (!sizeLine)
                return false;
            const std::string_view text = *sizeLine;
            const std::optional<std::uint64_t> size = numberOf(trimmed(text.substr(0, text.find_first_of(";\r"))), 16);
            if (!size) {
                sendAll(answer(400, "Bad Request", "{\"msg\":\"chunk size is not a number\"}", true));
                return false;
            }
            if (*size == 0)
                break;
            if (!discard(*size + kLineEnd.size()))
                return false;
        }
        for (;;) {
            const std::optional<std::string> trailer = readUntil(kLineEnd, kHeadLimit);
            if (!trailer)
                return false;
            if (*trailer == kLineEnd)
                return true;
        }
    }

    bool sendAll(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t sent = ::send(m_fd.get(), text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }

    Fd m_fd;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

struct Listen {
    in_addr host{htonl(INADDR_LOOPBACK)};
    std::uint16_t port = 0;
};

Listen listenArguments(int argc, char** argv) {
    const std::invalid_argument usage("usage: bench_upload_sink [--host A] [--port N]");
    Listen listen;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc)
            throw usage;
        if (name == "--host") {
            if (::inet_pton(AF_INET, argv[i + 1], &listen.host) != 1)
                throw usage;
        } else if (name == "--port") {
            const std::optional<std::uint64_t> port = numberOf(argv[i + 1], 10);
            if (!port || *port > 65535)
                throw usage;
            listen.port = static_cast<std::uint16_t>(*port);
        } else {
            throw usage;
        }
    }
    return listen;
}

// Binds `where` and listens; throws std::system_error.
Fd listenOn(const Listen& where) {
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = listener.get();
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(where.port);
    address.sin_addr = where.host;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0)
        throw std::system_error(errno, std::generic_category(), "bind/listen port " + std::to_string(where.port));
    return listener;
}

std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::system_error(errno, std::generic_category(), "getsockname");
    return ntohs(address.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Fd listener = listenOn(listenArguments(argc, argv));
        std::printf("port=%u\n", static_cast<unsigned>(boundPort(listener.get())));
        std::fflush(stdout);
        std::list<std::unique_ptr<Connection>> connections;
        for (;;) {
            const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                throw std::system_error(errno, std::generic_category(), "accept");
            }
            connections.remove_if([](const std::unique_ptr<Connection>& connection) { return connection->finished(); });
            connections.push_back(std::make_unique<Connection>(fd));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
