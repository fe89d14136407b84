#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "tests/support/server/Endpoints.h"
#include "tests/support/server/ReceivedRequest.h"
#include "tests/support/server/Reply.h"

namespace testserver {

// Serves one accepted connection on a thread of its own: reads requests one after the other
// (bodies streamed in chunks, optionally throttled), hands them to the endpoints and writes
// each answer in one write, or a file body in throttled chunks. The thread is joined when the object goes.
class ConnectionHandler {
public:
    // `number`: the connection's number, logged with each of its requests.
    ConnectionHandler(boost::asio::ip::tcp::socket socket, Endpoints& endpoints, std::uint64_t number);
    ~ConnectionHandler();
    ConnectionHandler(const ConnectionHandler&) = delete;
    ConnectionHandler& operator=(const ConnectionHandler&) = delete;

    bool finished() const { return m_finished; }
    // Shuts the socket down so that a blocked read or a stall ends.
    void interrupt();

private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

    void run();
    // Serves one request; false when the connection is to be closed.
    bool serveOne(boost::beast::flat_buffer& buffer);
    bool readBody(boost::beast::flat_buffer& buffer, Parser& parser, ReceivedRequest& request);
    void answerContinue(const Parser& parser);
    bool deliver(const Reply& reply, unsigned version, bool keepAlive, Endpoints::InFlight& inFlight);
    // Sends the header and the file slice of a reply, throttled; false on a write failure or a
    // short file.
    bool deliverFile(const Reply& reply, unsigned version, bool keepAlive, Endpoints::InFlight& inFlight);
    // Closes the connection with RST, without an answer.
    void resetConnection();
    // Waits until the peer closes the connection or 60 s pass, discarding what it sends.
    void stall();

    boost::asio::ip::tcp::socket m_socket;
    Endpoints& m_endpoints;
    const std::uint64_t m_number;
    // Guards the socket's closing by a reset against interrupt() from the listener's thread.
    std::mutex m_socketMt;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

}  // namespace testserver
