/*
 * Serves files under the root for GET /files/<name> and GET /folder. Both entry points decode and
 * check the requested name, then share `serveFile`. The PathPlan acts first: it may replace the
 * whole answer, add a delay, trim validators, or add headers. Only a request that reaches `answer`
 * with an existing file is counted by the FailurePlan, through `takeGet` and then `takeReset`. A
 * planned GET failure reworks the RangeAnswer's range, total or delivery before it becomes a
 * reply.
 */
#include "tests/support/server/FileServer.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include <boost/algorithm/string/predicate.hpp>

#include "server/contract/ServerPath.h"

namespace testserver {

using contract::RangeAnswer;
using contract::ReceivedRequest;
using contract::Reply;
using contract::ServerPath;

namespace {

// How many bytes more than asked a "wrongLength" answer announces.
constexpr std::uint64_t kWrongLengthExtra = 100;
// How many bytes more than the file holds an "otherTotal" answer's Content-Range names.
constexpr std::uint64_t kOtherTotalExtra = 1000;

}  // namespace

const std::string FileServer::kPrefix = "/files/";
const std::string FileServer::kFolder = "/folder";

FileServer::FileServer(std::string root, FailurePlan& plan, PathPlan& paths)
    : m_root(std::move(root)), m_plan(plan), m_paths(paths) {}

Reply FileServer::serve(const ReceivedRequest& request) {
    // The path plan's delay applies only to /files/ requests, before the name is even checked.
    std::this_thread::sleep_for(m_paths.delay());
    // The name is decoded before the check, so an encoded separator or ".." part is caught by
    // isPlainName.
    const std::string name = contract::urlDecode(request.path().substr(kPrefix.size()));
    if (!ServerPath::isPlainName(name))
        return RangeAnswer::notFound();
    return serveFile(request, name);
}

Reply FileServer::serveFolderFile(const ReceivedRequest& request) {
    const auto header = request.header("pathSvr");
    // A missing header becomes an empty path, which goes through the same relative-path check.
    const std::string rel = header ? contract::urlDecode(*header) : std::string();
    if (!ServerPath::isRelativePath(rel))
        return RangeAnswer::notFound();
    return serveFile(request, rel);
}

Reply FileServer::serveFile(const ReceivedRequest& request, const std::string& name) {
    // A path failure answers before `answer` runs, so it uses up no GET number and no reset count.
    if (const auto failure = m_paths.failureFor(name))
        return pathFailureReply(*failure);
    Reply reply = answer(name, request);
    for (auto& [field, value] : m_paths.headersFor(name)) {
        // Matched without regard to case, so a planned Content-Type replaces the reply's own
        // instead of adding a second one; other fields are appended.
        if (boost::iequals(field, "Content-Type"))
            reply.contentType = value;
        else
            reply.headers.emplace_back(field, value);
    }
    return reply;
}

Reply FileServer::pathFailureReply(PathFailure failure) {
    Reply reply;
    switch (failure) {
    case PathFailure::status404:
        return RangeAnswer::notFound();
    case PathFailure::status204:
        return Reply::empty(204);
    case PathFailure::reset:
        // A reset reply carries no status or body; its delivery alone decides what the connection
        // does.
        reply.delivery = Reply::Delivery::reset;
        return reply;
    }
    return reply;
}

Reply FileServer::answer(const std::string& name, const ReceivedRequest& request) {
    auto answer = RangeAnswer::of((std::filesystem::path(m_root) / name).string(), request);
    if (!answer)
        return RangeAnswer::notFound();
    const Validators validators = m_paths.validators();
    // "both" keeps ETag and Last-Modified, "none" drops both, and any other setting drops only the
    // ETag.
    if (validators != Validators::both)
        answer->etag.clear();
    if (validators == Validators::none)
        answer->lastModified.clear();
    // A planned failure works on the answer with validators already trimmed.
    if (const auto failure = m_plan.takeGet())
        return failureReply(*failure, *answer);
    Reply reply = answer->reply();
    // A reset answer breaks off half-way through its body.
    if (m_plan.takeReset() && reply.file)
        reply.file->resetAfter = reply.file->length / 2;
    return reply;
}

Reply FileServer::failureReply(GetFailureMode mode, RangeAnswer answer) const {
    Reply reply;
    switch (mode) {
    case GetFailureMode::ignoreRange:
        // Dropping the range answers with the whole file, as if no Range header had been sent.
        answer.range.reset();
        return answer.fileReply(0);
    case GetFailureMode::status404:
        return Reply::message(404, "not found");
    case GetFailureMode::status500:
        return Reply::message(500, "boom");
    case GetFailureMode::stall:
        reply.delivery = Reply::Delivery::stall;
        return reply;
    case GetFailureMode::drop:
        reply.delivery = Reply::Delivery::drop;
        return reply;
    case GetFailureMode::wrongLength:
        if (!answer.range)
            answer.range = Range{0, answer.total == 0 ? 0 : answer.total - 1};
        return answer.fileReply(kWrongLengthExtra);
    case GetFailureMode::noLength:
        return answer.fileReply(std::nullopt);
    case GetFailureMode::shiftRange:
        if (answer.range)
            answer.range = shifted(*answer.range, answer.total);
        return answer.fileReply(0);
    case GetFailureMode::blockZero:
        if (answer.range)
            answer.range = Range{0, answer.range->last - answer.range->first};
        return answer.fileReply(0);
    case GetFailureMode::otherTotal:
        if (answer.range)
            answer.total += kOtherTotalExtra;
        return answer.fileReply(0);
    case GetFailureMode::trickle:
        reply = answer.fileReply(0);
        // The reply still carries its file; only its send rate is lowered to the planned trickle
        // rate.
        reply.file->rate = m_plan.trickleRate();
        return reply;
    }
    return reply;
}

FileServer::Range FileServer::shifted(const Range& range, std::uint64_t total) {
    // With total 1000: 0-99 becomes 1-100; 900-999 cannot move forward (1000 is not < 1000), so it
    // becomes 899-998; and 0-999 fits neither test, so it is returned unchanged.
    if (range.last + 1 < total)
        return Range{range.first + 1, range.last + 1};
    if (range.first > 0)
        return Range{range.first - 1, range.last - 1};
    return range;
}

}  // namespace testserver
