#pragma once

#include <cstdint>
#include <limits>

#include "server/contract/ReceivedRequest.h"
#include "server/contract/Reply.h"

namespace contract {

// What a server does with the requests its connections read. Shared by every connection, so an
// implementation guards its own state.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;

    // The largest body accepted for `request` (its head only is known). A longer body is not
    // read: the request gets tooLarge() and its connection closes.
    virtual std::uint64_t bodyLimit(const ReceivedRequest& /*request*/) const {
        return std::numeric_limits<std::uint64_t>::max();
    }
    virtual Reply tooLarge(const ReceivedRequest& /*request*/) { return Reply::message(413, "body too large"); }
    // Whether the request's body is needed in memory (otherwise it is only counted).
    virtual bool keepsBody(const ReceivedRequest& request) const = 0;
    // Request body bytes to read per second; 0 means no limit.
    virtual std::uint64_t throttle() const { return 0; }
    // File bytes to send per second; 0 means no limit.
    virtual std::uint64_t throttleGet() const { return 0; }
    // Whether every answer closes its connection (keep-alive refused).
    virtual bool closeConnections() const { return false; }
    // The reply to a request read whole; `inFlight` is the number of requests in flight when
    // its head had arrived, itself included.
    virtual Reply handle(const ReceivedRequest& request, int inFlight) = 0;
};

}  // namespace contract
