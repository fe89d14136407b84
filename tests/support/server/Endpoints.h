#pragma once

#include <cstdint>
#include <string>

#include "tests/support/server/BlockReceiver.h"
#include "tests/support/server/FailurePlan.h"
#include "tests/support/server/FileEncryptor.h"
#include "tests/support/server/FileServer.h"
#include "tests/support/server/KeyCipher.h"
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
    // Logs the request and produces its reply.
    Reply handle(const ReceivedRequest& request);

private:
    Reply route(const ReceivedRequest& request);
    Reply length(const ReceivedRequest& request) const;
    Reply held() const;
    Reply control(const ReceivedRequest& request);
    Reply reset();

    UploadStore m_store;
    FailurePlan m_plan;
    RequestLog m_log;
    const KeyCipher m_cipher;
    BlockReceiver m_receiver;
    FileServer m_files;
    FileEncryptor m_encryptor;
};

}  // namespace testserver
