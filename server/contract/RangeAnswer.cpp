#include "server/contract/RangeAnswer.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include <boost/algorithm/string/predicate.hpp>

namespace contract {

namespace {

// Reads a decimal number filling all of text; nothing otherwise.
std::optional<std::uint64_t> numberOf(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<RangeAnswer> RangeAnswer::of(const std::string& path, const ReceivedRequest& request) {
    RangeAnswer answer;
    answer.path = path;
    std::error_code error;
    if (!std::filesystem::is_regular_file(answer.path, error))
        return std::nullopt;
    answer.total = std::filesystem::file_size(answer.path, error);
    if (error)
        return std::nullopt;
    if (const auto header = request.header("Range"))
        answer.range = rangeOf(*header, answer.total, answer.satisfiable);
    return answer;
}

Reply RangeAnswer::reply() const {
    return satisfiable ? fileReply(0) : unsatisfiable(total);
}

std::optional<RangeAnswer::Range> RangeAnswer::rangeOf(const std::string& header, std::uint64_t total, bool& satisfiable) {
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

Reply RangeAnswer::fileReply(std::optional<std::uint64_t> extraAnnounced) const {
    Reply reply;
    reply.contentType = "application/octet-stream";
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    Reply::FileSlice slice;
    slice.path = path;
    slice.length = total;
    if (range) {
        reply.status = 206;
        slice.offset = range->first;
        slice.length = range->last - range->first + 1;
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                        std::to_string(range->last) + "/" + std::to_string(total));
    }
    if (extraAnnounced)
        slice.announced = slice.length + *extraAnnounced;
    reply.file = slice;
    return reply;
}

Reply RangeAnswer::unsatisfiable(std::uint64_t total) {
    Reply reply = Reply::message(416, "range not satisfiable");
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
    return reply;
}

Reply RangeAnswer::notFound() {
    return Reply::message(404, "not found");
}

}  // namespace contract
