#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/contract/ConnectionHandler.h"
#include "server/contract/RequestHandler.h"

namespace contract {

// Listens on one address and gives every accepted connection its own handler; owns the handlers
// and releases those whose connection has ended.
class Listener {
public:
    // Binds host:port (0 picks a free port); throws when it cannot listen.
    Listener(const std::string& host, std::uint16_t port, RequestHandler& handler);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const;
    // Accepts connections until accepting fails.
    void run();

private:
    void releaseFinished();

    boost::asio::io_context m_context;
    boost::asio::ip::tcp::acceptor m_acceptor;
    RequestHandler& m_handler;
    // The requests being served over all connections.
    std::atomic<int> m_inFlight{0};
    std::list<std::unique_ptr<ConnectionHandler>> m_handlers;
    // Connections accepted since start.
    std::uint64_t m_accepted = 0;
};

}  // namespace contract
