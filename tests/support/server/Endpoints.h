#pragma once

#include <cstdint>
#include <string>

#include "server/contract/KeyCipher.h"
#include "server/contract/ReceivedRequest.h"
#include "server/contract/Reply.h"
#include "server/contract/RequestHandler.h"
#include "tests/support/server/BlockReceiver.h"
#include "tests/support/server/EncryptRequest.h"
#include "tests/support/server/FailurePlan.h"
#include "tests/support/server/FileServer.h"
#include "tests/support/server/PathPlan.h"
#include "tests/support/server/RequestLog.h"
#include "tests/support/server/ServerOptions.h"
#include "tests/support/server/UploadStore.h"

namespace testserver {

// The server's state and its endpoints: /upload, /len, /held, /files/, /encrypt, /requests,
// /reset, /sink, /control.
// Shared by every connection; each part guards itself.
class Endpoints : public contract::RequestHandler {
public:
    explicit Endpoints(const ServerOptions& options);

    // The sink only counts its body.
    bool keepsBody(const contract::ReceivedRequest& request) const override;
    std::uint64_t throttle() const override { return m_plan.throttle(); }
    std::uint64_t throttleGet() const override { return m_plan.throttleGet(); }
    // Every answer closes its connection.
    bool closeConnections() const override { return m_plan.closeConnections(); }
    // Logs the request with the number of requests in flight (`inFlight`, itself included) and
    // produces its reply.
    contract::Reply handle(const contract::ReceivedRequest& request, int inFlight) override;

private:
    contract::Reply route(const contract::ReceivedRequest& request);
    contract::Reply length(const contract::ReceivedRequest& request) const;
    contract::Reply held() const;
    contract::Reply control(const contract::ReceivedRequest& request);
    contract::Reply reset();

    UploadStore m_store;
    FailurePlan m_plan;
    PathPlan m_paths;
    RequestLog m_log;
    const contract::KeyCipher m_cipher;
    BlockReceiver m_receiver;
    FileServer m_files;
    EncryptRequest m_encryptor;
};

}  // namespace testserver
