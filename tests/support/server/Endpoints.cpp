/*
 * The one request handler shared by all connections. `handle` logs each request and then `route`
 * sends it, by method and path, to the part that owns it. The members are built in their header
 * order (store, plans, log, cipher, then receiver, files, encryptor), so each later part gets
 * references to parts that already exist. The FailurePlan and PathPlan are read by the receiver
 * and the file server, and are changed only through /control and /reset.
 */
#include "tests/support/server/Endpoints.h"

#include <stdexcept>
#include <utility>

namespace testserver {

using contract::ReceivedRequest;
using contract::Reply;

namespace {

const std::string kSink = "/sink";

}  // namespace

// The initializer order here does not matter; members start in declaration order, which puts
// m_cipher, m_plan and m_paths before the parts that refer to them.
Endpoints::Endpoints(const ServerOptions& options)
    : m_store(options.root()), m_cipher(options.key()), m_receiver(m_store, m_plan, m_cipher),
      m_files(options.root(), m_plan, m_paths), m_encryptor(options.root(), m_cipher) {}

bool Endpoints::keepsBody(const ReceivedRequest& request) const {
    // False only for /sink, whose reply needs just bodyLength, not the body.
    return request.path() != kSink;
}

Reply Endpoints::handle(const ReceivedRequest& request, int inFlight) {
    // Logging comes before routing, so every request appears in the log, even one answered 404 and
    // the /reset that then clears it.
    m_log.add(request, inFlight);
    return route(request);
}

// The first matching test wins. "/len", "/held" and "/requests" take any method but POST, while
// /files/ and /folder take only GET, so HEAD on them ends at the 404.
Reply Endpoints::route(const ReceivedRequest& request) {
    const std::string path = request.path();
    const bool post = request.method() == "POST";
    // A client behind a proxy asks it for a tunnel first; the tunnel leads back to this server,
    // which then serves the tunnelled requests on the same connection.
    if (request.method() == "CONNECT")
        return Reply::empty(200);
    if (post && path == "/upload")
        return m_receiver.receive(request);
    if (!post && path == "/len")
        return length(request);
    if (!post && path == "/held")
        return held();
    // rfind with start 0 is a starts-with test on the "/files/" prefix.
    if (request.method() == "GET" && path.rfind(FileServer::kPrefix, 0) == 0)
        return m_files.serve(request);
    if (request.method() == "GET" && path == FileServer::kFolder)
        return m_files.serveFolderFile(request);
    if (post && path == "/encrypt")
        return m_encryptor.encrypt(request);
    if (!post && path == "/requests")
        return Reply::json(200, m_log.entries());
    if (post && path == "/reset")
        return reset();
    if (post && path == kSink) {
        Json::Value body;
        body["len"] = Json::UInt64(request.bodyLength());
        return Reply::json(200, body);
    }
    if (post && path == "/control")
        return control(request);
    return Reply::message(404, "not found");
}

Reply Endpoints::length(const ReceivedRequest& request) const {
    // A missing id query becomes the empty string, which is passed on to the store unchanged.
    const std::string id = request.query("id").value_or("");
    Json::Value body;
    body["id"] = id;
    body["len"] = Json::UInt64(m_store.contiguousLength(id));
    return Reply::json(200, body);
}

Reply Endpoints::held() const {
    Json::Value list(Json::arrayValue);
    for (const HeldUpload& upload : m_store.held()) {
        Json::Value entry;
        entry["id"] = upload.id;
        entry["pathRel"] = upload.paths.pathRel;
        entry["pathSvr"] = upload.paths.pathSvr;
        entry["len"] = Json::UInt64(upload.length);
        list.append(std::move(entry));
    }
    return Reply::json(200, list);
}

Reply Endpoints::control(const ReceivedRequest& request) {
    const auto command = request.jsonBody();
    if (!command)
        return Reply::message(400, "control body is not JSON");
    try {
        // Both plans check the whole body before either changes.
        PathPlan check;
        check.apply(*command);
        FailurePlan checkGet;
        checkGet.apply(*command);
        // Reached only when both scratch plans accepted the same body.
        m_plan.apply(*command);
        m_paths.apply(*command);
    } catch (const std::exception& error) {
        return Reply::message(400, error.what());
    }
    return Reply::json(200, Json::Value(Json::objectValue));
}

Reply Endpoints::reset() {
    // Clears the log, both plans and the held uploads; the key and the root stay.
    m_log.clear();
    m_plan.clear();
    m_paths.clear();
    m_store.clear();
    return Reply::json(200, Json::Value(Json::objectValue));
}

}  // namespace testserver
