/*
 * Accepts connections one by one in a blocking loop, giving each one a ConnectionHandler that
 * serves it on its own thread.
 */
#include "server/contract/Listener.h"

namespace contract {

namespace asio = boost::asio;

Listener::Listener(const std::string& host, std::uint16_t port, RequestHandler& handler)
    : m_acceptor(m_context, asio::ip::tcp::endpoint(asio::ip::make_address(host), port)), m_handler(handler) {}

Listener::~Listener() {
    // Interrupting every handler first ends their blocked reads, so the later destruction of the
    // list can join each thread.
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
        // Finished handlers are pruned only when a new connection arrives.
        releaseFinished();
        // The pre-increment numbers the first connection 1.
        m_handlers.push_back(std::make_unique<ConnectionHandler>(std::move(socket), m_handler, m_inFlight, ++m_accepted));
    }
}

void Listener::releaseFinished() {
    m_handlers.remove_if([](const std::unique_ptr<ConnectionHandler>& handler) { return handler->finished(); });
}

}  // namespace contract
