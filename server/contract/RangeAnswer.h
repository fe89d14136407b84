#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/contract/ReceivedRequest.h"
#include "server/contract/Reply.h"

namespace contract {

// The answer to a GET of one file: the whole file (200), one byte range (206 with
// Content-Range), or 416 when the range starts at or after the end. Only a single
// "bytes=a-b" or "bytes=a-" range is honoured; any other Range form gets the whole file. Every
// answer names the file's version with a strong ETag (from its size, modification time and
// inode) and Last-Modified; a range asked with If-Range is honoured only while If-Range names
// the file's current version (its ETag, or its Last-Modified date exactly), else the whole file
// is sent.
struct RangeAnswer {
    // A closed byte range [first, last].
    struct Range {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };

    std::string path;
    std::uint64_t total = 0;
    std::optional<Range> range;
    bool satisfiable = true;
    // The validators sent with the file; an empty one is not sent.
    std::string etag;
    std::string lastModified;

    // The answer for the regular file at `path` as `request` asks for it; nothing when `path`
    // is not a regular file.
    static std::optional<RangeAnswer> of(const std::string& path, const ReceivedRequest& request);
    // The normal reply: the file or its range, or 416.
    Reply reply() const;
    // The file or its range; Content-Length is the body length plus `extraAnnounced`, or absent.
    Reply fileReply(std::optional<std::uint64_t> extraAnnounced) const;
    static Reply notFound();

private:
    static Reply unsatisfiable(std::uint64_t total);
    // Whether the If-Range value `tag` names the version described by `etag` and `lastModified`.
    static bool sameVersion(const std::string& tag, const std::string& etag, const std::string& lastModified);
    // A single "bytes=a-b" or "bytes=a-" range; nothing for another form (the whole file is sent).
    static std::optional<Range> rangeOf(const std::string& header, std::uint64_t total, bool& satisfiable);
};

}  // namespace contract
