/*
 * Redirects a job's outgoing events to whichever dispatcher currently owns it, through a sender
 * that forwards into that owner's send_msg.
 */
#include "shell/channel/JobRoute.h"

#include <cstddef>
#include <string>

#include <json/json.h>

#include "engine/Events.h"

JobRoute::JobRoute(const std::shared_ptr<Dispatcher>& owner)
{
    handTo(owner);
}

void JobRoute::handTo(const std::shared_ptr<Dispatcher>& owner)
{
    const std::weak_ptr<Dispatcher> weakOwner = owner;
    std::lock_guard<std::mutex> lock(m_ownerMt);
    m_owner = weakOwner;
    // Captures a weak pointer, so events are dropped once that owner is destroyed.
    attach([weakOwner](std::string text) {
        if (const std::shared_ptr<Dispatcher> connection = weakOwner.lock()) connection->send_msg(std::move(text));
    });
}

bool JobRoute::ownedBy(const Dispatcher& connection) const
{
    std::lock_guard<std::mutex> lock(m_ownerMt);
    // An expired owner yields null, which matches no connection.
    return m_owner.lock().get() == &connection;
}

StageThread::WaitNotice JobRoute::waitNotice(const std::string& id)
{
    return [this, id](std::size_t place) {
        sendJson(engine::Events::stageWait(id, place));
    };
}
