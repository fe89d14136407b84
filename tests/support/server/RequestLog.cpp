/*
 * Records each received request as a JSON object in a mutex-guarded array. add builds the entry
 * before locking, so only the append is serialised, and entries hands out a copy of the array.
 */
#include "tests/support/server/RequestLog.h"

namespace testserver {

void RequestLog::add(const contract::ReceivedRequest& request, int inFlight) {
    Json::Value entry;
    entry["method"] = request.method();
    entry["target"] = request.target();
    Json::Value headers{Json::objectValue};
    // Headers become an object keyed by name, so a name that repeats keeps only its last value.
    for (const auto& [name, value] : request.headers())
        headers[name] = value;
    entry["headers"] = headers;
    entry["bodyLength"] = Json::UInt64(request.bodyLength());
    entry["inFlight"] = inFlight;
    // Only version 10 is shown as HTTP/1.0; any other value is written as HTTP/1.1.
    entry["version"] = request.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    entry["connection"] = Json::UInt64(request.connection());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.append(entry);
}

Json::Value RequestLog::entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

void RequestLog::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries = Json::Value(Json::arrayValue);
}

}  // namespace testserver
