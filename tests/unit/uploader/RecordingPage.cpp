/*
 * Records each frame the dispatcher sends as a parsed JSON event, under a mutex, and wakes any
 * waiter. waitFor rescans all events at each wake until one has the name or the timeout passes;
 * the destructor detaches so later sends go nowhere.
 */
#include "tests/unit/uploader/RecordingPage.h"

#include "engine/command/JsonTool.h"
#include "shell/channel/Dispatcher.h"

namespace uploadtest {

RecordingPage::RecordingPage() : m_nat(std::make_shared<Dispatcher>())
{
    m_nat->attach([this](const std::string& frame) {
        Json::Value event;
        JsonTool::loadText(frame, event);
        {
            std::lock_guard<std::mutex> lock(m_mt);
            m_events.push_back(event);
        }
        // Notified after the lock is released.
        m_cv.notify_all();
    });
}

RecordingPage::~RecordingPage()
{
    m_nat->detach();
}

Json::Value RecordingPage::waitFor(const std::string& name, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mt);
    Json::Value found;
    m_cv.wait_for(lock, timeout, [&] {
        for (const Json::Value& e : m_events)
            if (e["name"].asString() == name) {
                found = e;
                return true;
            }
        return false;
    });
    // On timeout `found` stays a null value.
    return found;
}

std::vector<Json::Value> RecordingPage::events() const
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_events;
}

std::vector<Json::Value> RecordingPage::named(const std::string& name) const
{
    std::vector<Json::Value> found;
    for (const Json::Value& e : events())
        if (e["name"].asString() == name) found.push_back(e);
    return found;
}

}  // namespace uploadtest
