/*
 * Routes one job's messages to the dispatcher that owns it, holding that owner weakly, and can be
 * handed to another dispatcher, with the owner switched under m_ownerMt.
 */
#include "shell/JobRoute.h"

#include <cstddef>
#include <string>

#include <json/json.h>

JobRoute::JobRoute(const std::shared_ptr<Dispatcher>& owner)
{
    handTo(owner);
}

void JobRoute::handTo(const std::shared_ptr<Dispatcher>& owner)
{
    const std::weak_ptr<Dispatcher> weakOwner = owner;
    std::lock_guard<std::mutex> lock(m_ownerMt);
    m_owner = weakOwner;
    // The sender captures only the weak pointer; text sent after the dispatcher is gone is
    // dropped.
    attach([weakOwner](const std::string& text) {
        if (const std::shared_ptr<Dispatcher> connection = weakOwner.lock()) connection->send_msg(text);
    });
}

bool JobRoute::ownedBy(const Dispatcher& connection) const
{
    std::lock_guard<std::mutex> lock(m_ownerMt);
    return m_owner.lock().get() == &connection;
}

StageThread::WaitNotice JobRoute::waitNotice(const std::string& id)
{
    // Captures this, so the notice must not outlive the route.
    return [this, id](std::size_t place) {
        Json::Value v;
        v["name"] = "stage_wait";
        v["id"] = id;
        v["place"] = Json::UInt64(place);
        sendJson(v);
    };
}
