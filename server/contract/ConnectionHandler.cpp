#include "server/contract/ConnectionHandler.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <limits>
#include <vector>

#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace contract {

namespace http = boost::beast::http;

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kReadBuffer = 256 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr auto kStallLimit = std::chrono::seconds(60);
// How long the rest of a refused body is read and dropped after the refusal, at most, and
// how long a pause of the client ends it.
constexpr auto kRefusedDrain = std::chrono::milliseconds(2000);
constexpr auto kRefusedIdle = std::chrono::milliseconds(300);
// How long a planned reset waits for the bytes before it to be taken by the client, at most.
constexpr auto kResetDrain = std::chrono::milliseconds(5000);

ReceivedRequest::Headers headersOf(const http::request<http::buffer_body>& request) {
    ReceivedRequest::Headers headers;
    for (const auto& field : request)
        headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    return headers;
}

// Keeps reading at most `bytesPerSecond` on average, measured from the start of the body.
class Throttle {
public:
    explicit Throttle(std::uint64_t bytesPerSecond)
        : m_rate(bytesPerSecond), m_start(std::chrono::steady_clock::now()) {}

    std::size_t chunkSize() const { return m_rate == 0 ? kChunk : std::max<std::size_t>(1, std::min<std::uint64_t>(kChunk, m_rate / 20)); }

    void account(std::size_t bytes) {
        if (m_rate == 0)
            return;
        m_done += bytes;
        const auto due = m_start + std::chrono::microseconds(m_done * 1000000 / m_rate);
        std::this_thread::sleep_until(due);
    }

private:
    std::uint64_t m_rate;
    std::chrono::steady_clock::time_point m_start;
    std::uint64_t m_done = 0;
};

}  // namespace

ConnectionHandler::ConnectionHandler(boost::asio::ip::tcp::socket socket, RequestHandler& handler,
                                     std::atomic<int>& inFlight, std::uint64_t number)
    : m_socket(std::move(socket)), m_handler(handler), m_inFlight(inFlight), m_number(number) {
    m_socket.set_option(boost::asio::ip::tcp::no_delay(true));
    m_thread = std::thread([this] { run(); });
}

ConnectionHandler::~ConnectionHandler() {
    interrupt();
    m_thread.join();
}

void ConnectionHandler::interrupt() {
    std::lock_guard<std::mutex> lock(m_socketMt);
    if (m_socket.is_open())
        ::shutdown(m_socket.native_handle(), SHUT_RDWR);
}

// Closing with a zero linger time sends RST instead of FIN.
void ConnectionHandler::resetConnection() {
    std::lock_guard<std::mutex> lock(m_socketMt);
    boost::system::error_code ignored;
    m_socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    m_socket.close(ignored);
}

void ConnectionHandler::run() {
    try {
        boost::beast::flat_buffer buffer;
        // Beast reads at most the buffer's free capacity (at least 512 bytes, at most 64 KiB) per
        // call: a roomy buffer keeps large bodies at a few system calls per 64 KiB.
        buffer.reserve(kReadBuffer);
        while (serveOne(buffer)) {
        }
    } catch (const std::exception& error) {
        std::cerr << "connection: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "connection: an unknown exception" << std::endl;
    }
    boost::system::error_code ignored;
    m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    m_finished = true;
}

bool ConnectionHandler::serveOne(boost::beast::flat_buffer& buffer) {
    Parser parser;
    // No limit (Boost 1.74 compares a length against an empty limit as exceeded, so no boost::none).
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.header_limit(kHeaderLimit);
    boost::system::error_code error;
    http::read_header(m_socket, buffer, parser, error);
    if (error)
        return false;
    InFlight inFlight(m_inFlight);
    const auto& message = parser.get();
    ReceivedRequest request(std::string(message.method_string()), std::string(message.target()), headersOf(message));
    request.setOrigin(message.version(), m_number);
    const std::uint64_t limit = m_handler.bodyLimit(request);
    if (parser.content_length() && *parser.content_length() > limit) {
        refuse(request, message.version(), inFlight);
        return false;
    }
    // A chunked body is counted against the limit as its chunks arrive.
    parser.body_limit(limit);
    answerContinue(parser);
    bool tooLarge = false;
    if (!readBody(buffer, parser, request, tooLarge)) {
        if (tooLarge)
            refuse(request, message.version(), inFlight);
        return false;
    }
    const Reply reply = m_handler.handle(request, inFlight.now());
    const bool keepAlive = message.keep_alive() && !m_handler.closeConnections();
    return deliver(reply, message.version(), keepAlive, inFlight);
}

bool ConnectionHandler::readBody(boost::beast::flat_buffer& buffer, Parser& parser, ReceivedRequest& request,
                                 bool& tooLarge) {
    const bool keep = m_handler.keepsBody(request);
    Throttle throttle(m_handler.throttle());
    std::vector<char> chunk(throttle.chunkSize());
    while (!parser.is_done()) {
        auto& body = parser.get().body();
        body.data = chunk.data();
        body.size = chunk.size();
        boost::system::error_code error;
        http::read(m_socket, buffer, parser, error);
        if (error == http::error::need_buffer)
            error = {};
        tooLarge = error == http::error::body_limit;
        if (error)
            return false;
        const std::size_t got = chunk.size() - body.size;
        request.appendBody(chunk.data(), got, keep);
        throttle.account(got);
    }
    return true;
}

// The answer goes out, then what the client still sends is read and dropped for a moment:
// closing with unread bytes would reset the connection and could destroy the answer in flight.
void ConnectionHandler::refuse(const ReceivedRequest& request, unsigned version, InFlight& inFlight) {
    deliver(m_handler.tooLarge(request), version, false, inFlight);
    boost::system::error_code ignored;
    m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    discardUntilClosed(kRefusedDrain, kRefusedIdle);
}

void ConnectionHandler::answerContinue(const Parser& parser) {
    const auto expect = parser.get()[http::field::expect];
    if (!boost::beast::iequals(expect, "100-continue") || parser.is_done())
        return;
    http::response<http::empty_body> proceed{http::status::continue_, parser.get().version()};
    http::write(m_socket, proceed);
}

bool ConnectionHandler::deliver(const Reply& reply, unsigned version, bool keepAlive, InFlight& inFlight) {
    if (reply.delivery == Reply::Delivery::drop)
        return false;
    if (reply.delivery == Reply::Delivery::reset) {
        resetConnection();
        return false;
    }
    if (reply.delivery == Reply::Delivery::stall) {
        discardUntilClosed(kStallLimit, kStallLimit);
        return false;
    }
    if (reply.file)
        return deliverFile(reply, version, keepAlive, inFlight);
    http::response<http::string_body> answer{static_cast<http::status>(reply.status), version};
    answer.set(http::field::content_type, reply.contentType);
    for (const auto& [name, value] : reply.headers)
        answer.set(name, value);
    answer.keep_alive(keepAlive);
    answer.body() = reply.body;
    answer.prepare_payload();
    boost::system::error_code error;
    inFlight.release();
    http::write(m_socket, answer, error);
    return !error && keepAlive;
}

bool ConnectionHandler::deliverFile(const Reply& reply, unsigned version, bool keepAlive, InFlight& inFlight) {
    const Reply::FileSlice& slice = *reply.file;
    std::ifstream file(slice.path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(slice.offset));
    const bool exact = slice.announced == slice.length;
    http::response<http::empty_body> answer{static_cast<http::status>(reply.status), version};
    answer.set(http::field::content_type, reply.contentType);
    for (const auto& [name, value] : reply.headers)
        answer.set(name, value);
    if (slice.announced)
        answer.content_length(*slice.announced);
    answer.keep_alive(keepAlive && exact);
    http::response_serializer<http::empty_body> header{answer};
    boost::system::error_code error;
    Throttle throttle(slice.rate != 0 ? slice.rate : m_handler.throttleGet());
    std::vector<char> chunk(throttle.chunkSize());
    // A body that goes out in one piece follows its head at once; a client may also stop after
    // the head (a probe): the count ends before the head.
    if (slice.length <= chunk.size())
        inFlight.release();
    http::write_header(m_socket, header, error);
    const std::uint64_t sendable = std::min(slice.length, slice.resetAfter.value_or(slice.length));
    for (std::uint64_t left = sendable; left > 0 && !error;) {
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, chunk.size()));
        if (!file.read(chunk.data(), want))
            return false;
        if (left == static_cast<std::uint64_t>(want))
            inFlight.release();
        boost::asio::write(m_socket, boost::asio::buffer(chunk.data(), static_cast<std::size_t>(want)), error);
        left -= static_cast<std::uint64_t>(want);
        throttle.account(static_cast<std::size_t>(want));
    }
    if (slice.resetAfter) {
        // The bytes sent reach the client before the reset, which would otherwise discard them.
        waitUntilSent(kResetDrain);
        resetConnection();
        return false;
    }
    return !error && exact && keepAlive;
}

void ConnectionHandler::waitUntilSent(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int unsent = 0;
    while (::ioctl(m_socket.native_handle(), SIOCOUTQ, &unsent) == 0 && unsent > 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void ConnectionHandler::discardUntilClosed(std::chrono::milliseconds limit, std::chrono::milliseconds idle) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char discard[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd watch{m_socket.native_handle(), POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::min(left, idle).count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || ::recv(m_socket.native_handle(), discard, sizeof discard, 0) <= 0)
            return;
    }
}

}  // namespace contract
