#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "server/contract/InFlight.h"
#include "server/contract/ReceivedRequest.h"
#include "server/contract/Reply.h"
#include "server/contract/RequestHandler.h"

namespace contract {

// Serves one accepted connection on a thread of its own: reads requests one after the other
// (bodies streamed in chunks, optionally throttled), hands them to the request handler and writes
// each answer in one write, or a file body in throttled chunks. The thread is joined when the object goes.
class ConnectionHandler {
public:
    // `inFlight` counts the requests that the server is serving over all its connections;
    // `number` is the connection's number (1 for the first one accepted).
    ConnectionHandler(boost::asio::ip::tcp::socket socket, RequestHandler& handler, std::atomic<int>& inFlight,
                      std::uint64_t number);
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
    // Reads the body; false when the connection failed or the body passed the handler's limit
    // (then `tooLarge` is set).
    bool readBody(boost::beast::flat_buffer& buffer, Parser& parser, ReceivedRequest& request, bool& tooLarge);
    // Answers a request whose body is too large without reading the rest of it.
    void refuse(const ReceivedRequest& request, unsigned version, InFlight& inFlight);
    void answerContinue(const Parser& parser);
    bool deliver(const Reply& reply, unsigned version, bool keepAlive, InFlight& inFlight);
    // Sends the header and the file slice of a reply, throttled; false on a write failure or a
    // short file.
    bool deliverFile(const Reply& reply, unsigned version, bool keepAlive, InFlight& inFlight);
    // Closes the connection with RST, without an answer.
    void resetConnection();
    // Waits until every byte written was acknowledged by the peer, or `limit` passed.
    void waitUntilSent(std::chrono::milliseconds limit);
    // Waits until the peer closes the connection, `limit` passes or nothing arrives for `idle`,
    // discarding what it sends.
    void discardUntilClosed(std::chrono::milliseconds limit, std::chrono::milliseconds idle);

    boost::asio::ip::tcp::socket m_socket;
    RequestHandler& m_handler;
    std::atomic<int>& m_inFlight;
    const std::uint64_t m_number;
    // Guards the socket's closing by a reset against interrupt() from the listener's thread.
    std::mutex m_socketMt;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

}  // namespace contract
