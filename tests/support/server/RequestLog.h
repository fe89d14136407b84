#pragma once

#include <cstdint>
#include <mutex>

#include <json/json.h>

#include "server/contract/ReceivedRequest.h"

namespace testserver {

// Every request received since start or the last reset, as GET /requests shows them.
class RequestLog {
public:
    // `inFlight`: the requests in flight when this one began, itself included; `connection`:
    // the number of the connection it came on.
    void add(const contract::ReceivedRequest& request, int inFlight, std::uint64_t connection);
    // A JSON array of {"method","target","headers":{name:value},"bodyLength","inFlight",
    // "connection"}.
    Json::Value entries() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    Json::Value m_entries{Json::arrayValue};
};

}  // namespace testserver
