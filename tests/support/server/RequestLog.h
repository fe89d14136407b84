#pragma once

#include <cstdint>
#include <mutex>

#include <json/json.h>

#include "server/contract/ReceivedRequest.h"

namespace testserver {

// Every request received since start or the last reset, as GET /requests shows them.
class RequestLog {
public:
    // `inFlight`: the requests in flight when this one began, itself included.
    void add(const contract::ReceivedRequest& request, int inFlight);
    // A JSON array of {"method","target","headers":{name:value},"bodyLength","inFlight","version",
    // "connection"}.
    Json::Value entries() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    Json::Value m_entries{Json::arrayValue};
};

}  // namespace testserver
