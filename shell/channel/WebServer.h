#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "shell/app/ProgramProfile.h"

class MainWindow;
class OriginConsent;

// The local WebSocket server: listens on 127.0.0.1 only, creates one dispatcher per connection,
// greets it with {"name":"load_complete_edge"} and hands every text frame to the GUI thread.
// The event loop runs on a thread of its own; stop() (or the destructor) ends it.
//
// A handshake passes when its Host names the loopback with the listening port and its origin is
// absent, on `allowedOrigins`, or allowed by `consent`. An origin the user is still being asked
// about is accepted but held: no dispatcher, no greeting, frames ignored, until the answer; then
// it is served like any other connection, or closed with code 1008 (policy violation). Every other
// handshake gets HTTP 403. Create, use and destroy the server on the GUI thread, where `consent`
// lives; `consent` must outlive it.
class WebServer {
public:
    // Largest incoming message: generous enough for a folder description of a million files.
    static constexpr std::size_t kMaxMessageSize = 512u * 1024u * 1024u;

    WebServer(MainWindow* win, ProgramProfile profile, std::vector<std::string> allowedOrigins,
              OriginConsent& consent);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Starts the server thread, which listens on 127.0.0.1:`port`; returns at once. A failure
    // to listen is logged through the window, which then enters its error state.
    void start(int port);
    // Closes every connection (code 1000), stops listening and the event loop, joins the thread.
    // Further calls do nothing.
    void stop();
    // The port being listened on; 0 until listening has begun (port 0 asks for any free port).
    int listeningPort() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};
