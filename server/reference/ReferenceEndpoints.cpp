#include "server/reference/ReferenceEndpoints.h"

#include <algorithm>
#include <iostream>
#include <mutex>

namespace refserver {

using contract::ReceivedRequest;
using contract::Reply;

namespace {

// Room for a block post's form around its block: the parts' heads and the url-encoded
// pathSvr, pathRel and pathLoc fields.
constexpr std::uint64_t kFormAllowance = 64 * 1024;
// Every other request is small (its body is not used).
constexpr std::uint64_t kOtherBodyLimit = 64 * 1024;
// The log shows at most this much of a target.
constexpr std::size_t kLoggedTarget = 200;

// The "blockSizeCry" header of a block post when it is a decimal number.
std::optional<std::uint64_t> announcedBlock(const ReceivedRequest& request) {
    const auto text = request.header("blockSizeCry");
    if (!text || text->empty() || text->size() > 19 ||
        !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoull(*text);
}

// A name that only this machine answers to, with or without a port.
bool isLoopbackHost(const std::string& host) {
    std::string name = host;
    if (!name.empty() && name.front() == '[') {
        name = name.substr(0, name.find(']') + 1);
    } else if (const auto colon = name.find(':'); colon != std::string::npos) {
        name = name.substr(0, colon);
    }
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

bool isUpload(const ReceivedRequest& request) {
    return request.method() == "POST" && request.path() == "/upload";
}

}  // namespace

ReferenceEndpoints::ReferenceEndpoints(const ServerSettings& settings)
    : m_maxBlock(settings.maxBlock()), m_host(settings.host()), m_cipher(settings.key()), m_data(settings.data()),
      m_ledger(m_data), m_receiver(m_ledger, m_cipher), m_downloads(m_data, m_cipher, settings.encryptDownloads()),
      m_catalog(m_data, m_ledger, settings.encryptDownloads()), m_page(settings.page()) {}

void ReferenceEndpoints::listeningOn(std::uint16_t port) {
    // A server listening on every address is reached on loopback by the programs beside it.
    const bool anyAddress = m_host == "0.0.0.0" || m_host == "::";
    const std::string host = anyAddress ? "127.0.0.1" : m_host;
    m_loopbackOnly = !anyAddress && (host == "127.0.0.1" || host == "::1" || host == "localhost");
    const bool ipv6 = host.find(':') != std::string::npos;
    m_baseUrl = "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::uint64_t ReferenceEndpoints::bodyLimit(const ReceivedRequest& request) const {
    if (!isUpload(request))
        return kOtherBodyLimit;
    const std::uint64_t announced = announcedBlock(request).value_or(m_maxBlock);
    // A block announced larger than the server takes is refused whole.
    return announced > m_maxBlock ? 0 : announced + kFormAllowance;
}

Reply ReferenceEndpoints::tooLarge(const ReceivedRequest& request) {
    const Reply reply = Reply::message(413, isUpload(request) ? "block larger than announced or than maxBlock "
                                                                        + std::to_string(m_maxBlock)
                                                              : "body too large");
    log(request, reply);
    return reply;
}

Reply ReferenceEndpoints::handle(const ReceivedRequest& request, int /*inFlight*/) {
    Reply reply;
    try {
        reply = route(request);
    } catch (const std::exception& error) {
        reply = Reply::message(500, error.what());
    }
    log(request, reply);
    return reply;
}

Reply ReferenceEndpoints::route(const ReceivedRequest& request) {
    // On loopback, a request naming another host comes from a page whose name was pointed at
    // this machine (DNS rebinding): it must not read or write the data folder.
    if (m_loopbackOnly && !isLoopbackHost(request.header("Host").value_or("")))
        return Reply::message(421, "unknown host");
    const std::string path = request.path();
    if (request.method() == "POST")
        return path == "/upload" ? m_receiver.receive(request) : Reply::message(404, "not found");
    if (request.method() != "GET")
        return Reply::message(405, "method not allowed");
    if (path == "/config")
        return config();
    if (path == "/len")
        return length(request);
    if (path == "/list")
        return Reply::json(200, m_catalog.list(m_baseUrl));
    if (path.rfind(DownloadFiles::kPrefix, 0) == 0)
        return m_downloads.serve(request);
    if (path == DownloadFiles::kFolder)
        return m_downloads.serveFolderFile(request);
    return m_page.serve(request);
}

Reply ReferenceEndpoints::config() const {
    Json::Value body;
    body["uploadUrl"] = m_baseUrl + "/upload";
    body["maxBlock"] = Json::UInt64(m_maxBlock);
    body["encrypt"] = m_cipher.hasKey();
    return Reply::json(200, body);
}

Reply ReferenceEndpoints::length(const ReceivedRequest& request) const {
    Json::Value body;
    if (const auto pathSvr = request.query("pathSvr"); pathSvr && !request.query("id")) {
        const UploadLedger::Held held = m_ledger.heldOf(*pathSvr);
        body["id"] = held.id;
        body["pathSvr"] = *pathSvr;
        body["len"] = Json::UInt64(held.length);
        return Reply::json(200, body);
    }
    const std::string id = request.query("id").value_or("");
    body["id"] = id;
    body["len"] = Json::UInt64(m_ledger.lengthOf(id));
    return Reply::json(200, body);
}

// Control bytes of the target are shown as '?', so a request cannot forge log lines.
void ReferenceEndpoints::log(const ReceivedRequest& request, const Reply& reply) {
    std::string target = request.target().substr(0, kLoggedTarget);
    std::replace_if(target.begin(), target.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
    static std::mutex logMt;
    std::lock_guard<std::mutex> lock(logMt);
    std::cout << request.method() << ' ' << target << ' ' << reply.status << std::endl;
}

}  // namespace refserver
