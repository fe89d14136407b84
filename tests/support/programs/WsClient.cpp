/*
 * WebSocket client built on websocketpp over Boost.Asio, with a pimpl. Impl's constructor installs
 * handlers and starts a network thread that runs the client's event loop. Test-thread calls never
 * touch the connection directly: they post work to that loop and then wait on one condition
 * variable. Meanwhile the handlers update the shared state and frame queue under one mutex.
 * connect has to come before send and close, because those use the handle that the posted connect
 * stores.
 */
#include "tests/support/programs/WsClient.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace testsupport {

namespace {

// Reads the socket in large pieces: a folder's description is an event of tens of megabytes.
struct ClientConfig : websocketpp::config::asio_client {
    using type = ClientConfig;
    // The connection's read buffer is 1 MiB (1 << 20 bytes), so large frames arrive in few reads.
    static const std::size_t connection_read_buffer_size = 1u << 20;
};

using Client = websocketpp::client<ClientConfig>;

constexpr auto kCloseWait = std::chrono::seconds(2);

}  // namespace

// 512 << 20 bytes is 512 MiB, room for events far above the 50 MB case noted below.
constexpr std::size_t kMaxMessageSize = 512u << 20;

class WsClient::Impl {
public:
    enum class State { idle, connecting, open, ended };

    Impl() {
        // Both log channels are cleared, so library logging stays out of test output.
        m_client.clear_access_channels(websocketpp::log::alevel::all);
        m_client.clear_error_channels(websocketpp::log::elevel::all);
        m_client.init_asio();
        // A folder's description lists every file: 100,000 files make an event of ~50 MB.
        m_client.set_max_message_size(kMaxMessageSize);
        // start_perpetual keeps run() from returning while no connection exists, so the loop
        // thread lives before connect and after close. The destructor must call stop_perpetual to
        // end it.
        m_client.start_perpetual();
        m_client.set_open_handler([this](websocketpp::connection_hdl) { setState(State::open); });
        m_client.set_fail_handler([this](websocketpp::connection_hdl) { setState(State::ended); });
        m_client.set_close_handler([this](websocketpp::connection_hdl) { setState(State::ended); });
        m_client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Moving the payload out of the message avoids copying a frame that may be tens of
            // megabytes.
            m_frames.push_back(std::move(message->get_raw_payload()));
            m_changed.notify_all();
        });
        // The thread starts only after every handler is installed, so no event can arrive at a
        // missing handler.
        m_loop = std::thread([this] { m_client.run(); });
    }

    ~Impl() {
        // close posts work to the loop and waits, so it must run while the loop still runs.
        // Stopping first would leave the close unrun and wait out kCloseWait.
        close();
        m_client.stop_perpetual();
        m_client.stop();
        m_loop.join();
    }

    bool connect(std::uint16_t port, const Headers& headers, std::chrono::milliseconds timeout) {
        // The state is set before posting because the wait below ends on "not connecting"; a stale
        // open or ended state would end it at once. A URI error sets ended, and connect returns
        // false.
        setState(State::connecting);
        const std::string uri = "ws://127.0.0.1:" + std::to_string(port) + "/";
        onLoop([this, uri, headers] {
            websocketpp::lib::error_code error;
            Client::connection_ptr connection = m_client.get_connection(uri, error);
            if (error) {
                setState(State::ended);
                return;
            }
            for (const auto& [name, value] : headers)
                connection->append_header(name, value);
            // The handle is stored on the loop thread, which is the only place send and close read
            // it.
            m_connection = connection->get_handle();
            m_client.connect(connection);
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [this] { return m_state != State::connecting; });
        // On timeout the state stays connecting and false is returned.
        return m_state == State::open;
    }

    void send(const std::string& text) {
        onLoop([this, text] {
            // Send errors are dropped; a failed send shows only as a reply that never comes.
            websocketpp::lib::error_code ignored;
            m_client.send(m_connection, text, websocketpp::frame::opcode::text, ignored);
        });
    }

    std::optional<std::string> receive(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Frames already queued are still handed out after the connection ended. Nothing comes
        // back only when the queue is empty and either the connection ended or the timeout passed.
        m_changed.wait_for(lock, timeout, [this] { return !m_frames.empty() || m_state == State::ended; });
        if (m_frames.empty())
            return std::nullopt;
        std::string frame = std::move(m_frames.front());
        m_frames.pop_front();
        return frame;
    }

    bool isOpen() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_state == State::open;
    }

    void close() {
        // With no open connection this does nothing, so a second close or a close before connect
        // returns at once.
        if (!isOpen())
            return;
        onLoop([this] {
            websocketpp::lib::error_code ignored;
            m_client.close(m_connection, websocketpp::close::status::normal, "", ignored);
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits at most kCloseWait for the close handler and returns whether or not it came.
        m_changed.wait_for(lock, kCloseWait, [this] { return m_state == State::ended; });
    }

private:
    // Runs `work` on the network thread, where every use of the connection happens.
    template <typename Work>
    void onLoop(Work work) {
        // post queues the work on the io_service that m_loop runs, so posted tasks run on the
        // network thread in the order they were posted.
        boost::asio::post(m_client.get_io_service(), std::move(work));
    }

    void setState(State state) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = state;
        m_changed.notify_all();
    }

    Client m_client;
    std::thread m_loop;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::idle;
    std::deque<std::string> m_frames;
    websocketpp::connection_hdl m_connection;  // used on the network thread only
};

WsClient::WsClient() : m_impl(std::make_unique<Impl>()) {}

WsClient::~WsClient() = default;

bool WsClient::connect(std::uint16_t port, const Headers& headers, std::chrono::milliseconds timeout) {
    return m_impl->connect(port, headers, timeout);
}

void WsClient::send(const std::string& text) {
    m_impl->send(text);
}

std::optional<std::string> WsClient::receive(std::chrono::milliseconds timeout) {
    return m_impl->receive(timeout);
}

bool WsClient::expectNoFrame(std::chrono::milliseconds duration) {
    // A frame that does arrive is taken from the queue and discarded.
    return !m_impl->receive(duration).has_value();
}

bool WsClient::isOpen() const {
    return m_impl->isOpen();
}

void WsClient::close() {
    m_impl->close();
}

}  // namespace testsupport
