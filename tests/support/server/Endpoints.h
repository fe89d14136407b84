#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tests/support/server/BlockReceiver.h"
#include "tests/support/server/FailurePlan.h"
#include "tests/support/server/FileEncryptor.h"
#include "tests/support/server/FileServer.h"
#include "tests/support/server/KeyCipher.h"
#include "tests/support/server/PathPlan.h"
#include "tests/support/server/ReceivedRequest.h"
#include "tests/support/server/Reply.h"
#include "tests/support/server/RequestLog.h"
#include "tests/support/server/ServerOptions.h"
#include "tests/support/server/UploadStore.h"

namespace testserver {

// The server's state and its endpoints: /upload, /len, /held, /files/, /encrypt, /requests,
// /reset, /sink, /control.
// Shared by every connection; each part guards itself.
class Endpoints {
public:
    explicit Endpoints(const ServerOptions& options);

    // Whether the request's body is needed in memory (the sink only counts it).
    static bool keepsBody(const ReceivedRequest& request);
    // Request body bytes to read per second; 0 means no limit.
    std::uint64_t throttle() const { return m_plan.throttle(); }
    // File bytes to send per second; 0 means no limit.
    std::uint64_t throttleGet() const { return m_plan.throttleGet(); }
    // Every answer closes its connection.
    bool closeConnections() const { return m_plan.closeConnections(); }
    // Logs the request with the number of requests in flight (`inFlight`, itself included) and
    // the number of the connection it came on (`connection`), and produces its reply.
    Reply handle(const ReceivedRequest& request, int inFlight, std::uint64_t connection);

    // A request counts as in flight from the end of its head until its answer was written
    // (or its connection given up): one object per request.
    class InFlight {
    public:
        explicit InFlight(Endpoints& endpoints) : m_count(endpoints.m_inFlight), m_now(++m_count) {}
        ~InFlight() { release(); }
        // Ends the count before the answer's last bytes go out: a client that has read the whole
        // answer may send its next request at once, which must not find this one still counted.
        void release() {
            if (!m_released)
                --m_count;
            m_released = true;
        }
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
        // Requests in flight when this one began, itself included.
        int now() const { return m_now; }

    private:
        std::atomic<int>& m_count;
        int m_now;
        bool m_released = false;
    };

private:
    Reply route(const ReceivedRequest& request);
    Reply length(const ReceivedRequest& request) const;
    Reply held() const;
    Reply control(const ReceivedRequest& request);
    Reply reset();

    UploadStore m_store;
    FailurePlan m_plan;
    PathPlan m_paths;
    std::atomic<int> m_inFlight{0};
    RequestLog m_log;
    const KeyCipher m_cipher;
    BlockReceiver m_receiver;
    FileServer m_files;
    FileEncryptor m_encryptor;
};

}  // namespace testserver
