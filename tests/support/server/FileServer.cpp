#include "tests/support/server/FileServer.h"

#include <charconv>
#include <filesystem>
#include <system_error>
#include <thread>

#include <boost/algorithm/string/predicate.hpp>

#include "tests/support/server/UploadStore.h"

namespace testserver {

namespace {

// How many bytes more than asked a "wrongLength" answer announces.
constexpr std::uint64_t kWrongLengthExtra = 100;
// How many bytes more than the file holds an "otherTotal" answer's Content-Range names.
constexpr std::uint64_t kOtherTotalExtra = 1000;

// Reads a decimal number filling all of text; nothing otherwise.
std::optional<std::uint64_t> numberOf(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

const std::string FileServer::kPrefix = "/files/";
const std::string FileServer::kFolder = "/folder";

FileServer::FileServer(std::string root, FailurePlan& plan, PathPlan& paths)
    : m_root(std::move(root)), m_plan(plan), m_paths(paths) {}

Reply FileServer::serve(const ReceivedRequest& request) {
    std::this_thread::sleep_for(m_paths.delay());
    const std::string name = urlDecode(request.path().substr(kPrefix.size()));
    if (!UploadStore::validId(name))
        return Reply::message(404, "not found");
    return serveFile(request, name);
}

Reply FileServer::serveFolderFile(const ReceivedRequest& request) {
    const auto header = request.header("pathSvr");
    const std::string rel = header ? urlDecode(*header) : std::string();
    if (!validRelPath(rel))
        return Reply::message(404, "not found");
    return serveFile(request, rel);
}

bool FileServer::validRelPath(const std::string& rel) {
    if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    while (start <= rel.size()) {
        const std::size_t end = std::min(rel.find('/', start), rel.size());
        const std::string part = rel.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

Reply FileServer::serveFile(const ReceivedRequest& request, const std::string& name) {
    if (const auto failure = m_paths.failureFor(name))
        return pathFailureReply(*failure);
    Reply reply = answer(name, request);
    for (auto& [field, value] : m_paths.headersFor(name)) {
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
        return Reply::message(404, "not found");
    case PathFailure::status204:
        return Reply::empty(204);
    case PathFailure::reset:
        reply.delivery = Reply::Delivery::reset;
        return reply;
    }
    return reply;
}

Reply FileServer::answer(const std::string& name, const ReceivedRequest& request) {
    Answer answer;
    answer.path = (std::filesystem::path(m_root) / name).string();
    std::error_code error;
    if (!std::filesystem::is_regular_file(answer.path, error))
        return Reply::message(404, "not found");
    answer.total = std::filesystem::file_size(answer.path);
    bool satisfiable = true;
    if (const auto header = request.header("Range"))
        answer.range = rangeOf(*header, answer.total, satisfiable);
    const auto failure = m_plan.takeGet();
    if (failure)
        return failureReply(*failure, answer);
    if (!satisfiable)
        return unsatisfiable(answer.total);
    return fileReply(answer, 0);
}

std::optional<FileServer::Range> FileServer::rangeOf(const std::string& header, std::uint64_t total, bool& satisfiable) {
    const std::string unit = "bytes=";
    const std::size_t dash = header.find('-');
    if (!boost::istarts_with(header, unit) || dash == std::string::npos)
        return std::nullopt;
    const auto first = numberOf(header.substr(unit.size(), dash - unit.size()));
    const std::string lastText = header.substr(dash + 1);
    const auto last = lastText.empty() ? std::optional<std::uint64_t>(total == 0 ? 0 : total - 1) : numberOf(lastText);
    if (!first || !last || *first > *last)
        return std::nullopt;
    if (*first >= total) {
        satisfiable = false;
        return std::nullopt;
    }
    return Range{*first, std::min(*last, total - 1)};
}

Reply FileServer::fileReply(const Answer& answer, std::optional<std::uint64_t> extraAnnounced) {
    Reply reply;
    reply.contentType = "application/octet-stream";
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    Reply::FileSlice slice{answer.path, 0, answer.total, std::nullopt};
    if (answer.range) {
        reply.status = 206;
        slice.offset = answer.range->first;
        slice.length = answer.range->last - answer.range->first + 1;
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(answer.range->first) + "-" +
                                                        std::to_string(answer.range->last) + "/" +
                                                        std::to_string(answer.total));
    }
    if (extraAnnounced)
        slice.announced = slice.length + *extraAnnounced;
    reply.file = slice;
    return reply;
}

Reply FileServer::unsatisfiable(std::uint64_t total) {
    Reply reply = Reply::message(416, "range not satisfiable");
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
    return reply;
}

Reply FileServer::failureReply(GetFailureMode mode, Answer answer) const {
    Reply reply;
    switch (mode) {
    case GetFailureMode::ignoreRange:
        answer.range.reset();
        return fileReply(answer, 0);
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
        return fileReply(answer, kWrongLengthExtra);
    case GetFailureMode::noLength:
        return fileReply(answer, std::nullopt);
    case GetFailureMode::shiftRange:
        if (answer.range)
            answer.range = shifted(*answer.range, answer.total);
        return fileReply(answer, 0);
    case GetFailureMode::blockZero:
        if (answer.range)
            answer.range = Range{0, answer.range->last - answer.range->first};
        return fileReply(answer, 0);
    case GetFailureMode::otherTotal:
        if (answer.range)
            answer.total += kOtherTotalExtra;
        return fileReply(answer, 0);
    case GetFailureMode::trickle:
        reply = fileReply(answer, 0);
        reply.file->rate = m_plan.trickleRate();
        return reply;
    }
    return reply;
}

FileServer::Range FileServer::shifted(const Range& range, std::uint64_t total) {
    if (range.last + 1 < total)
        return Range{range.first + 1, range.last + 1};
    if (range.first > 0)
        return Range{range.first - 1, range.last - 1};
    return range;
}

}  // namespace testserver
