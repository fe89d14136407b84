#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

class Dispatcher;

namespace uploadtest {

// A connection's dispatcher whose sent events are recorded, for workers to report to.
class RecordingPage {
public:
    RecordingPage();
    // Detaches the dispatcher, so a worker that outlives the test sends nowhere.
    ~RecordingPage();
    RecordingPage(const RecordingPage&) = delete;
    RecordingPage& operator=(const RecordingPage&) = delete;

    std::shared_ptr<Dispatcher> nat() const { return m_nat; }
    // Waits for the first event named `name`; null after `timeout`.
    Json::Value waitFor(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Every event so far.
    std::vector<Json::Value> events() const;
    // The events named `name` so far.
    std::vector<Json::Value> named(const std::string& name) const;

private:
    std::shared_ptr<Dispatcher> m_nat;
    mutable std::mutex m_mt;
    std::condition_variable m_cv;
    std::vector<Json::Value> m_events;
};

}  // namespace uploadtest
