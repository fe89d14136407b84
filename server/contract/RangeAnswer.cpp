/*
 * Builds the answer to a file GET from a single stat call: the size, validators made from stat
 * fields, and at most one byte range. of() decides whether the Range header applies, using
 * If-Range. rangeOf parses the range, and reply and fileReply turn the outcome into a 200, 206 or
 * 416 Reply. It relies on POSIX stat with st_mtim and on gmtime_r.
 */
#include "server/contract/RangeAnswer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <system_error>

#include <sys/stat.h>

#include <boost/algorithm/string/predicate.hpp>

namespace contract {

namespace {

// Reads a decimal number filling all of text; nothing otherwise.
std::optional<std::uint64_t> numberOf(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Signs, spaces, trailing text and values beyond 64 bits all give nothing.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A strong entity tag that changes whenever the file is written or replaced.
std::string entityTag(const struct stat& st) {
    char text[96];
    // Size 255, seconds 16, nanoseconds 1 and inode 2 give "ff-10000000001-2". Nanoseconds stay
    // below 10^9 and so always fit in nine hex digits, which keeps the fields unambiguous.
    std::snprintf(text, sizeof text, "\"%llx-%llx%09lx-%llx\"", static_cast<unsigned long long>(st.st_size),
                  static_cast<unsigned long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
                  static_cast<unsigned long long>(st.st_ino));
    return text;
}

// The modification time as an HTTP date, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::time_t time) {
    std::tm utc{};
    // The reentrant form is used because each connection is served on its own thread.
    gmtime_r(&time, &utc);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return std::string(text, length);
}

}  // namespace

std::optional<RangeAnswer> RangeAnswer::of(const std::string& path, const ReceivedRequest& request) {
    RangeAnswer answer;
    answer.path = path;
    struct stat st {};
    // A missing path or a directory gives nothing.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    answer.total = static_cast<std::uint64_t>(st.st_size);
    answer.etag = entityTag(st);
    answer.lastModified = httpDate(st.st_mtim.tv_sec);
    const auto ifRange = request.header("If-Range");
    const auto header = request.header("Range");
    // When If-Range names another version, the range is ignored and the whole file is sent with
    // 200.
    if (header && (!ifRange || sameVersion(*ifRange, answer.etag, answer.lastModified)))
        answer.range = rangeOf(*header, answer.total, answer.satisfiable);
    return answer;
}

bool RangeAnswer::sameVersion(const std::string& tag, const std::string& etag, const std::string& lastModified) {
    // A weak tag never equals the strong ETag made here, so it always drops the range; a date must
    // match the Last-Modified text exactly.
    const bool entityTagForm = boost::starts_with(tag, "\"") || boost::starts_with(tag, "W/");
    return entityTagForm ? tag == etag : tag == lastModified;
}

Reply RangeAnswer::reply() const {
    // An extra of 0 makes the announced length equal to the body length.
    return satisfiable ? fileReply(0) : unsatisfiable(total);
}

std::optional<RangeAnswer::Range> RangeAnswer::rangeOf(const std::string& header, std::uint64_t total, bool& satisfiable) {
    const std::string unit = "bytes=";
    // A suffix form such as "bytes=-500" leaves the first number empty, and a list such as
    // "bytes=0-1,5-6" leaves the last text non-numeric; both give nothing, so the whole file is
    // sent.
    const std::size_t dash = header.find('-');
    if (!boost::istarts_with(header, unit) || dash == std::string::npos)
        return std::nullopt;
    const auto first = numberOf(header.substr(unit.size(), dash - unit.size()));
    const std::string lastText = header.substr(dash + 1);
    // An open end means the last byte; for an empty file the range then starts at 0, which is at
    // or after the end, so the answer is 416.
    const auto last = lastText.empty() ? std::optional<std::uint64_t>(total == 0 ? 0 : total - 1) : numberOf(lastText);
    if (!first || !last || *first > *last)
        return std::nullopt;
    // With total 100, "bytes=100-" is unsatisfiable and "bytes=90-200" is clamped to [90, 99].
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
    if (!etag.empty())
        reply.headers.emplace_back("ETag", etag);
    if (!lastModified.empty())
        reply.headers.emplace_back("Last-Modified", lastModified);
    Reply::FileSlice slice;
    slice.path = path;
    slice.length = total;
    if (range) {
        reply.status = 206;
        slice.offset = range->first;
        // The range is closed at both ends, so 90 to 99 is 10 bytes.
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
