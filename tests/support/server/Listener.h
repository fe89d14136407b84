#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/support/server/ConnectionHandler.h"
#include "tests/support/server/Endpoints.h"

namespace testserver {

// Listens on 127.0.0.1 and gives every accepted connection its own handler; owns the handlers
// and releases those whose connection has ended.
class Listener {
public:
    // Binds 127.0.0.1:port (0 picks a free port); throws when it cannot listen.
    Listener(std::uint16_t port, Endpoints& endpoints);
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
    Endpoints& m_endpoints;
    std::list<std::unique_ptr<ConnectionHandler>> m_handlers;
    std::uint64_t m_accepted = 0;
};

}  // namespace testserver
