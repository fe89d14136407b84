#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <json/json.h>

#include "engine/command/Refusal.h"

// The per-connection command dispatcher: parses each command text, runs the handler registered
// under its "name" and sends events back on its connection. Each program derives its own
// dispatcher and fills the method table in its constructor. Once its connection has closed, only
// the commands bound to run after the close (stops the page sent while it went away) still run.
class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
public:
    using Handler = std::function<void(Json::Value&)>;
    // Sends one text frame on the dispatcher's connection (the text is handed over, not copied);
    // send errors are ignored by the caller.
    using Sender = std::function<void(std::string)>;
    // Whether a command still runs when it arrives after its connection closed.
    enum class AfterClose { Dropped, Runs };
    // The final event of a command its reader refused.
    using RefusalEvent = std::function<Json::Value(const engine::command::Refusal&)>;

    virtual ~Dispatcher() = default;

    // Parses `text` (comments allowed) and dispatches it; parse failures are ignored and an
    // exception of a handler is written to standard error.
    void handle_json(const std::string& text);
    // Runs the handler named by v["name"]; unknown or missing names do nothing.
    void handle_json(Json::Value v);
    // Writes `v` compactly (sorted keys, trailing line feed) and sends it.
    void sendJson(const Json::Value& v);
    void send_msg(std::string text);

    // Connects the dispatcher to its connection (at open) and disconnects it (at close or
    // server stop); after detach every send is dropped.
    void attach(Sender sender);
    void detach();
    // True while the dispatcher is connected (between attach and detach).
    bool attached() const;

    bool inited() const { return m_inited; }

protected:
    void bindMethod(const std::string& name, Handler handler, AfterClose afterClose = AfterClose::Dropped);
    // A command whose handler may throw a Refusal: `refused` builds the final event sent for it.
    void bindMethod(const std::string& name, Handler handler, RefusalEvent refused);
    // Answers "init": {"name":"load_complete","browser":browser,"version":version}.
    void sendLoadComplete(const std::string& browser, const std::string& version);

    // True after the first command found in the method table has run.
    bool m_inited = false;
    // Each command is logged by its name and id (never its members, which may hold keys).
    bool m_logCommands = false;
    struct Method {
        Handler handler;
        AfterClose afterClose = AfterClose::Dropped;
        RefusalEvent refused;
    };
    std::map<std::string, Method> m_methods;

private:
    // Runs a handler; a refusal it throws goes to the page as the command's final event.
    void run(const Method& method, Json::Value& v);
    void logCommand(const std::string& name, const Json::Value& id);

    mutable std::mutex m_send_mt;
    Sender m_sender;
};
