/*
 * Accepts TCP connections on the loopback address and gives each one a ConnectionHandler that
 * shares the same Endpoints. `run` blocks in accept forever, numbering connections from 1 and
 * dropping finished handlers at each accept. The destructor interrupts any handlers still held.
 */
#include "tests/support/server/Listener.h"

namespace testserver {

namespace asio = boost::asio;

Listener::Listener(std::uint16_t port, Endpoints& endpoints)
    : m_acceptor(m_context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port)), m_endpoints(endpoints) {}

Listener::~Listener() {
    for (const auto& handler : m_handlers)
        handler->interrupt();
}

std::uint16_t Listener::port() const {
    return m_acceptor.local_endpoint().port();
}

void Listener::run() {
    for (;;) {
        asio::ip::tcp::socket socket(m_context);
        m_acceptor.accept(socket);
        // Pruning happens only at an accept, so finished handlers stay in the list until the next
        // connection arrives.
        releaseFinished();
        m_handlers.push_back(std::make_unique<ConnectionHandler>(std::move(socket), m_endpoints, ++m_accepted));
    }
}

void Listener::releaseFinished() {
    m_handlers.remove_if([](const std::unique_ptr<ConnectionHandler>& handler) { return handler->finished(); });
}

}  // namespace testserver
