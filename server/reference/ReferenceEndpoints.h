#pragma once

#include <cstdint>
#include <string>

#include "server/contract/KeyCipher.h"
#include "server/contract/ReceivedRequest.h"
#include "server/contract/Reply.h"
#include "server/contract/RequestHandler.h"
#include "server/reference/Catalog.h"
#include "server/reference/ConfinedFolder.h"
#include "server/reference/DownloadFiles.h"
#include "server/reference/PageFiles.h"
#include "server/reference/ServerSettings.h"
#include "server/reference/UploadLedger.h"
#include "server/reference/UploadReceiver.h"

namespace refserver {

// The reference server's endpoints: /config, /upload, /len, /list, /files/, /folder and the
// page's static files. Logs one line per request on standard output.
class ReferenceEndpoints : public contract::RequestHandler {
public:
    explicit ReferenceEndpoints(const ServerSettings& settings);

    // Called once the listener's port is known, before any request.
    void listeningOn(std::uint16_t port);

    std::uint64_t bodyLimit(const contract::ReceivedRequest& request) const override;
    contract::Reply tooLarge(const contract::ReceivedRequest& request) override;
    bool keepsBody(const contract::ReceivedRequest& /*request*/) const override { return true; }
    contract::Reply handle(const contract::ReceivedRequest& request, int inFlight) override;

private:
    contract::Reply route(const contract::ReceivedRequest& request);
    contract::Reply config() const;
    contract::Reply length(const contract::ReceivedRequest& request) const;
    static void log(const contract::ReceivedRequest& request, const contract::Reply& reply);

    const std::uint64_t m_maxBlock;
    const std::string m_host;
    std::string m_baseUrl;
    // Listening on loopback only: requests must name a loopback host.
    bool m_loopbackOnly = true;
    const contract::KeyCipher m_cipher;
    const ConfinedFolder m_data;
    UploadLedger m_ledger;
    UploadReceiver m_receiver;
    DownloadFiles m_downloads;
    const Catalog m_catalog;
    const PageFiles m_page;
};

}  // namespace refserver
