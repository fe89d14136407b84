#include "shell/channel/WebServer.h"

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <QString>
#include <boost/algorithm/string/predicate.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "core/threading/ThreadBody.h"
#include "core/util/LogText.h"
#include "engine/Events.h"
#include "shell/app/MainWindow.h"
#include "shell/channel/Dispatcher.h"
#include "shell/channel/HandshakePolicy.h"
#include "shell/channel/OriginConsent.h"
#include "shell/channel/SingleData.h"

namespace {

// The longest wait for the server thread to run work handed to it while stopping.
constexpr std::chrono::seconds kServerThreadWait(2);

using Endpoint = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

boost::asio::ip::tcp::endpoint loopbackEndpoint(int port)
{
    return boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(),
                                          static_cast<unsigned short>(port));
}

// The system's reason why listening on the loopback port fails (such as "Address already in
// use"), which the library's exception reports only as a transport error; empty if it now works.
std::string bindFailureReason(int port)
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io);
    boost::system::error_code ec;
    const auto endpoint = loopbackEndpoint(port);
    probe.open(endpoint.protocol(), ec);
    if (!ec) probe.set_option(boost::asio::socket_base::reuse_address(true), ec);
    if (!ec) probe.bind(endpoint, ec);
    if (!ec) probe.listen(boost::asio::socket_base::max_listen_connections, ec);
    return ec ? ec.message() : std::string();
}

// Sends `text` as one text frame. Every event is JSON text with its characters beyond ASCII
// escaped, so the frame is made here around the text itself (a server's frames are neither
// masked nor, on this server, compressed): the library would copy and check a folder's
// description of tens of megabytes twice more. A client of the oldest handshake (no version)
// frames differently and gets the library's own.
void sendTextFrame(Endpoint& endpoint, Handle hdl, std::string text)
{
    websocketpp::lib::error_code ec;
    const Endpoint::connection_ptr con = endpoint.get_con_from_hdl(hdl, ec);
    if (ec) return;
    if (con->get_request_header("Sec-WebSocket-Version").empty()) {
        con->send(text, websocketpp::frame::opcode::text);
        return;
    }
    const Endpoint::message_ptr msg = con->get_message(websocketpp::frame::opcode::text, 0);
    const websocketpp::frame::basic_header head(websocketpp::frame::opcode::text, text.size(), true, false);
    msg->set_header(websocketpp::frame::prepare_header(head, websocketpp::frame::extended_header(text.size())));
    msg->get_raw_payload().swap(text);
    msg->set_prepared(true);
    con->send(msg);
}

}  // namespace

// The endpoint and its connections. on_open, on_message, on_close and the handshake check run on
// the server thread; stop() and the user's answers arrive on the GUI thread, so the connection
// tables take a lock.
class WebServer::Impl {
public:
    Impl(MainWindow* win, ProgramProfile profile, std::vector<std::string> allowedOrigins, OriginConsent& consent)
        : m_win(win), m_profile(std::move(profile)), m_allowedOrigins(std::move(allowedOrigins)), m_consent(consent)
    {
        echo_server.init_asio();
        m_decided = QObject::connect(&m_consent, &OriginConsent::decided,
                                     [this](const QString& origin, bool allowed) { onDecided(origin, allowed); });
    }

    ~Impl()
    {
        QObject::disconnect(m_decided);
        stop();
    }

    void start(int port)
    {
        m_thdSvr = std::thread([this, port] {
            auto serve = [this, port] { start_svr(port); };
            ThreadBody::run("the WebSocket server", serve);
        });
    }

    void stop()
    {
        if (m_stopped.exchange(true)) return;
        {
            std::lock_guard<std::mutex> lock(m_listenMutex);
            onServerThread([this] {
                closeConnections();
                websocketpp::lib::error_code ec;
                if (echo_server.is_listening()) echo_server.stop_listening(ec);
            });
        }
        echo_server.stop();
        if (m_thdSvr.joinable()) m_thdSvr.join();
        // A connection that opened while stopping must not keep a sender into this endpoint.
        detachAll();
        std::cout << "websocket stop ok" << std::endl;
    }

    int listeningPort() const { return m_listeningPort; }

private:
    void start_svr(int port)
    {
        try {
            {
                std::lock_guard<std::mutex> lock(m_listenMutex);
                if (m_stopped) return;
                listen(port);
            }
            m_serving = true;
            echo_server.run();
            m_serving = false;
        } catch (const websocketpp::exception& e) {
            reportListenFailure(e.what(), port);
        }
    }

    void listen(int port)
    {
        echo_server.set_access_channels(websocketpp::log::alevel::all);
        echo_server.clear_access_channels(websocketpp::log::alevel::frame_payload);
        echo_server.set_reuse_addr(true);
        echo_server.set_max_message_size(kMaxMessageSize);
        echo_server.set_open_handler([this](Handle hdl) { on_open(hdl); });
        echo_server.set_message_handler(
            [this](Handle hdl, Endpoint::message_ptr message) { on_message(hdl, message); });
        echo_server.set_close_handler([this](Handle hdl) { on_close(hdl); });
        echo_server.set_validate_handler([this](Handle hdl) { return on_validate(hdl); });
        echo_server.listen(loopbackEndpoint(port));
        websocketpp::lib::asio::error_code ec;
        const int actualPort = echo_server.get_local_endpoint(ec).port();
        m_policy.emplace(actualPort, m_allowedOrigins);
        logOriginPolicy();
        echo_server.start_accept();
        m_listeningPort = actualPort;
    }

    void logOriginPolicy()
    {
        if (!m_allowedOrigins.empty()) {
            QString list;
            for (const std::string& origin : m_allowedOrigins)
                list += (list.isEmpty() ? "" : ", ") + QString::fromStdString(origin);
            m_win->msg("origin allowlist: " + list);
        }
        m_win->msg("page origins allowed by the user are remembered in " + m_consent.settingsFile());
        m_win->msg(m_consent.canAsk() ? "the user is asked before any other page origin may connect"
                                      : "no display to ask the user: any other page origin is refused");
    }

    void reportListenFailure(const std::string& reason, int port)
    {
        if (m_profile.logListenErrorToStdout) std::cout << reason << std::endl;
        m_win->msg(QString::fromUtf8("服务启动失败"));
        m_win->msg(QString::fromStdString(reason));
        const std::string systemReason = bindFailureReason(port);
        if (!systemReason.empty()) m_win->msg(QString::fromStdString(systemReason));
        m_win->svr_connect_err();
    }

    bool on_validate(Handle hdl)
    {
        const Endpoint::connection_ptr con = echo_server.get_con_from_hdl(hdl);
        const std::string host = con->get_request_header("Host");
        const std::string origin = con->get_request_header("Origin");
        if (!m_policy->hostAccepted(host))
            return refuse(*con, host, origin, " (Host is not the loopback with this port)");
        if (m_policy->originAccepted(origin)) return true;
        switch (m_consent.judge(origin)) {
        case OriginConsent::Verdict::Allowed:
        case OriginConsent::Verdict::Asking:
            return true;
        case OriginConsent::Verdict::Denied:
            return refuse(*con, host, origin, " (origin denied by the user)");
        case OriginConsent::Verdict::NobodyToAsk:
            return refuse(*con, host, origin, " (origin not allowed, and no display to ask the user)");
        case OriginConsent::Verdict::Busy:
            return refuse(*con, host, origin, " (origin not allowed, and too many questions open)");
        }
        return refuse(*con, host, origin, "");
    }

    static bool refuse(Endpoint::connection_type& con, const std::string& host, const std::string& origin,
                       const char* reason)
    {
        std::cout << "handshake refused: Host \"" << LogText::clip(host) << "\", Origin \"" << LogText::clip(origin)
                  << "\"" << reason << std::endl;
        con.set_status(websocketpp::http::status_code::forbidden);
        return false;
    }

    void on_open(Handle hdl)
    {
        const std::string origin = echo_server.get_con_from_hdl(hdl)->get_request_header("Origin");
        if (m_policy->originAccepted(origin)) {
            admit(hdl);
            return;
        }
        // The user may have answered since the handshake was checked: judge again.
        const OriginConsent::Verdict verdict = m_consent.judge(origin);
        if (verdict == OriginConsent::Verdict::Allowed)
            admit(hdl);
        else if (verdict == OriginConsent::Verdict::Asking)
            hold(hdl, origin);
        else
            closeRefused(hdl);
    }

    // Serves the connection: its dispatcher, and the greeting.
    void admit(Handle hdl)
    {
        const std::shared_ptr<Dispatcher> nat = m_profile.makeDispatcher();
        Endpoint* endpoint = &echo_server;
        nat->attach([endpoint, hdl](std::string text) { sendTextFrame(*endpoint, hdl, std::move(text)); });
        {
            std::lock_guard<std::mutex> lock(m_clientsMutex);
            clients.emplace(hdl, nat);
        }
        nat->sendJson(engine::Events::loadCompleteEdge());
        std::cout << "连接成功" << std::endl;
    }

    void on_message(Handle hdl, const Endpoint::message_ptr& message)
    {
        std::shared_ptr<Dispatcher> nat = dispatcherOf(hdl);
        if (!nat) return;
        SingleData data(nat, message->get_payload());
        m_win->handJson(data);
    }

    // Keeps the connection without a dispatcher until the user has answered for its origin.
    void hold(Handle hdl, const std::string& origin)
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        m_held.emplace(hdl, origin);
    }

    void closeRefused(Handle hdl)
    {
        websocketpp::lib::error_code ec;
        echo_server.close(hdl, websocketpp::close::status::policy_violation, "origin not allowed", ec);
    }

    // GUI thread: the user answered for `origin`; its held connections are settled on the server
    // thread, which owns them.
    void onDecided(const QString& origin, bool allowed)
    {
        if (!m_serving || m_stopped) return;
        echo_server.get_io_service().post(
            [this, origin = origin.toStdString(), allowed] { settleHeld(origin, allowed); });
    }

    void settleHeld(const std::string& origin, bool allowed)
    {
        std::vector<Handle> settled;
        {
            std::lock_guard<std::mutex> lock(m_clientsMutex);
            for (auto entry = m_held.begin(); entry != m_held.end();) {
                if (boost::algorithm::iequals(entry->second, origin)) {
                    settled.push_back(entry->first);
                    entry = m_held.erase(entry);
                } else {
                    ++entry;
                }
            }
        }
        for (const Handle& hdl : settled) {
            if (allowed)
                admit(hdl);
            else
                closeRefused(hdl);
        }
    }

    void on_close(Handle hdl)
    {
        std::shared_ptr<Dispatcher> nat;
        {
            std::lock_guard<std::mutex> lock(m_clientsMutex);
            if (m_held.erase(hdl) != 0) return;
            const auto entry = clients.find(hdl);
            if (entry == clients.end()) return;
            nat = entry->second;
            clients.erase(entry);
        }
        nat->detach();
        std::cout << "连接关闭" << std::endl;
    }

    std::shared_ptr<Dispatcher> dispatcherOf(Handle hdl)
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        const auto entry = clients.find(hdl);
        return entry == clients.end() ? nullptr : entry->second;
    }

    // Connections belong to the server thread: closing one from another thread races with its
    // reads. Runs `work` there and waits for it; runs it here when that thread serves no more.
    template <typename Work>
    void onServerThread(Work work)
    {
        auto claimed = std::make_shared<std::atomic<bool>>(false);
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        if (m_serving) {
            echo_server.get_io_service().post([work, claimed, done] {
                if (!claimed->exchange(true)) work();
                done->set_value();
            });
            if (ran.wait_for(kServerThreadWait) == std::future_status::ready) return;
        }
        if (!claimed->exchange(true)) work();
    }

    void closeConnections()
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        for (const auto& [hdl, nat] : clients) {
            nat->detach();
            closeForStop(hdl);
        }
        for (const auto& held : m_held) closeForStop(held.first);
    }

    void closeForStop(Handle hdl)
    {
        websocketpp::lib::error_code ec;
        const Endpoint::connection_ptr con = echo_server.get_con_from_hdl(hdl, ec);
        if (con) con->pause_reading();
        echo_server.close(hdl, websocketpp::close::status::normal, "", ec);
    }

    void detachAll()
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        for (const auto& entry : clients) entry.second->detach();
        clients.clear();
        m_held.clear();
    }

    std::map<Handle, std::shared_ptr<Dispatcher>, std::owner_less<Handle>> clients;
    // Connections waiting for the user's answer, with their origin.
    std::map<Handle, std::string, std::owner_less<Handle>> m_held;
    // Guards clients and m_held.
    std::mutex m_clientsMutex;
    // Keeps stop() from running while the thread sets up listening.
    std::mutex m_listenMutex;
    // The server thread is running the endpoint's event loop.
    std::atomic<bool> m_serving{false};
    Endpoint echo_server;
    MainWindow* m_win;
    ProgramProfile m_profile;
    std::vector<std::string> m_allowedOrigins;
    OriginConsent& m_consent;
    QMetaObject::Connection m_decided;
    std::optional<HandshakePolicy> m_policy;
    std::atomic<int> m_listeningPort{0};
    std::atomic<bool> m_stopped{false};
    std::thread m_thdSvr;
};

WebServer::WebServer(MainWindow* win, ProgramProfile profile, std::vector<std::string> allowedOrigins,
                     OriginConsent& consent)
    : m_impl(std::make_unique<Impl>(win, std::move(profile), std::move(allowedOrigins), consent))
{
}

WebServer::~WebServer() = default;

void WebServer::start(int port)
{
    m_impl->start(port);
}

void WebServer::stop()
{
    m_impl->stop();
}

int WebServer::listeningPort() const
{
    return m_impl->listeningPort();
}
