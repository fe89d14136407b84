/*
 * Parses command text into a JSON object, looks up its "name" in the method table filled by
 * bindMethod and runs that handler. When a method has a builder for it, a thrown Refusal becomes
 * an event. Replies go through sendJson and send_msg to the Sender set by attach. Sending, attach,
 * detach and attached() all take one mutex, so a send never overlaps a change of connection.
 */
#include "shell/channel/Dispatcher.h"

#include <iostream>
#include <utility>

#include "core/util/LogText.h"
#include "engine/Events.h"

namespace {

// Command names and ids are short; anything longer is cut in the log.
constexpr std::size_t kLoggedLength = 64;

}  // namespace

void Dispatcher::handle_json(const std::string& text)
{
    try {
        Json::Value v;
        // Parse failures return silently; exceptions from the object overload, including a
        // rethrown Refusal, are caught below.
        if (!Json::Reader().parse(text, v)) return;
        handle_json(std::move(v));
    } catch (const std::exception& e) {
        std::cerr << LogText::clip(e.what()) << "\n";
    }
}

void Dispatcher::handle_json(Json::Value v)
{
    if (!v.isObject()) return;
    const Json::Value& name = v["name"];
    if (!name.isString()) return;
    // The const view reads "id" without adding a null member to v, which the handler receives
    // next.
    if (m_logCommands) logCommand(name.asString(), static_cast<const Json::Value&>(v)["id"]);
    const auto method = m_methods.find(name.asString());
    if (method == m_methods.end()) return;
    // Once detached, only methods bound with AfterClose::Runs still run.
    if (method->second.afterClose == AfterClose::Dropped && !attached()) return;
    run(method->second, v);
    // Not reached when the handler throws, so a failed first command leaves m_inited false.
    m_inited = true;
}

void Dispatcher::run(const Method& method, Json::Value& v)
{
    try {
        method.handler(v);
    } catch (const engine::command::Refusal& refusal) {
        // With no builder the refusal propagates like any other exception.
        if (!method.refused) throw;
        sendJson(method.refused(refusal));
    }
}

void Dispatcher::logCommand(const std::string& name, const Json::Value& id)
{
    const bool hasId = id.isString() || id.isNumeric();
    std::cout << "command " << LogText::clip(name, kLoggedLength) << " id "
              << (hasId ? LogText::clip(id.asString(), kLoggedLength) : std::string("-")) << std::endl;
}

void Dispatcher::sendJson(const Json::Value& v)
{
    send_msg(Json::FastWriter().write(v));
}

void Dispatcher::send_msg(std::string text)
{
    std::lock_guard<std::mutex> lock(m_send_mt);
    if (m_sender) m_sender(std::move(text));
}

void Dispatcher::attach(Sender sender)
{
    std::lock_guard<std::mutex> lock(m_send_mt);
    m_sender = std::move(sender);
}

void Dispatcher::detach()
{
    std::lock_guard<std::mutex> lock(m_send_mt);
    m_sender = nullptr;
}

bool Dispatcher::attached() const
{
    std::lock_guard<std::mutex> lock(m_send_mt);
    return static_cast<bool>(m_sender);
}

void Dispatcher::bindMethod(const std::string& name, Handler handler, AfterClose afterClose)
{
    m_methods[name] = Method{std::move(handler), afterClose, nullptr};
}

void Dispatcher::bindMethod(const std::string& name, Handler handler, RefusalEvent refused)
{
    m_methods[name] = Method{std::move(handler), AfterClose::Dropped, std::move(refused)};
}

void Dispatcher::sendLoadComplete(const std::string& browser, const std::string& version)
{
    sendJson(engine::Events::loadComplete(browser, version));
}
