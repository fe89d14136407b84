/*
 * Talks to the program through WsClient, one JSON text per frame. open() succeeds only after the
 * greeting arrives. Every later frame passes through next(), which stamps its arrival, parses it
 * and appends it to m_events. As a result waitFor and collectFor both leave a full record that
 * seen() can search afterwards.
 */
#include "tests/support/programs/Page.h"

#include <algorithm>

#include "tests/support/programs/JsonText.h"

namespace testsupport {

namespace {

constexpr auto kGreetingTimeout = std::chrono::seconds(5);

bool named(const Json::Value& event, std::initializer_list<std::string> names) {
    const std::string name = event["name"].asString();
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool Page::open(std::uint16_t port) {
    if (!m_client.connect(port))
        return false;
    const auto greeting = m_client.receive(kGreetingTimeout);
    // Fails unless the first frame within five seconds is an event named load_complete_edge.
    return greeting && parseJson(*greeting)["name"] == "load_complete_edge";
}

void Page::send(const Json::Value& command) {
    m_client.send(jsonText(command));
}

std::optional<Json::Value> Page::waitFor(std::initializer_list<std::string> names, const std::string& id,
                                               std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Stops at the deadline or when a receive returns no frame; non-matching events are still
    // stored by next().
    while (const auto event = next(deadline))
        if (named(*event, names) && (id.empty() || (*event)["id"].asString() == id))
            return event;
    return std::nullopt;
}

std::vector<Json::Value> Page::collectFor(std::initializer_list<std::string> names,
                                                std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::vector<Json::Value> matching;
    // Runs until the deadline unless a receive returns no frame first, which ends the collection
    // early.
    while (const auto event = next(deadline))
        if (named(*event, names))
            matching.push_back(*event);
    return matching;
}

std::vector<Json::Value> Page::seen(const std::string& name) const {
    std::vector<Json::Value> matching;
    std::copy_if(m_events.begin(), m_events.end(), std::back_inserter(matching),
                 [&](const Json::Value& event) { return event["name"] == name; });
    return matching;
}

std::optional<Json::Value> Page::next(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A spent deadline returns at once instead of calling receive with a zero or negative wait.
    if (left.count() <= 0)
        return std::nullopt;
    const auto frame = m_client.receive(left);
    if (!frame)
        return std::nullopt;
    // Stamped before parsing, so parse time is not part of lastArrival; a frame that is not JSON
    // is stored as a null value.
    m_lastArrival = std::chrono::steady_clock::now();
    m_events.push_back(parseJson(*frame));
    return m_events.back();
}

}  // namespace testsupport
