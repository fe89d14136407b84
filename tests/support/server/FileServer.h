#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/server/FailurePlan.h"
#include "tests/support/server/PathPlan.h"
#include "tests/support/server/ReceivedRequest.h"
#include "tests/support/server/Reply.h"

namespace testserver {

// GET /files/<name>: the file DIR/<name>, whole (200) or one byte range (206, or 416 when the
// range lies outside the file), unless the failure plan asks for another answer. GET /folder is
// a server folder's one URL: the file is DIR/<the url-decoded "pathSvr" header>, a relative path
// of plain parts (no "." or ".." part, no NUL), answered the same way.
class FileServer {
public:
    static const std::string kPrefix;
    static const std::string kFolder;

    FileServer(std::string root, FailurePlan& plan, PathPlan& paths);

    Reply serve(const ReceivedRequest& request);
    Reply serveFolderFile(const ReceivedRequest& request);

private:
    // The answer of the file `name` before the extra headers the path plan adds.
    Reply answer(const std::string& name, const ReceivedRequest& request);
    static Reply pathFailureReply(PathFailure failure);

    // A closed byte range [first, last].
    struct Range {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };
    // The answer's shape before a planned failure changes it.
    struct Answer {
        std::string path;
        std::uint64_t total = 0;
        std::optional<Range> range;
    };

    // A single "bytes=a-b" or "bytes=a-" range; nothing for another form (the whole file is sent).
    static std::optional<Range> rangeOf(const std::string& header, std::uint64_t total, bool& satisfiable);
    // The file or its range; Content-Length is the body length plus `extraAnnounced`, or absent.
    static Reply fileReply(const Answer& answer, std::optional<std::uint64_t> extraAnnounced);
    static Reply unsatisfiable(std::uint64_t total);
    // The range one byte further into the file, or one byte back when it ends at the file's end
    // (unchanged when it is the whole file).
    static Range shifted(const Range& range, std::uint64_t total);
    Reply failureReply(GetFailureMode mode, Answer answer) const;
    // The answer for the file `name` (already checked) under the root.
    Reply serveFile(const ReceivedRequest& request, const std::string& name);
    static bool validRelPath(const std::string& rel);

    const std::string m_root;
    FailurePlan& m_plan;
    PathPlan& m_paths;
};

}  // namespace testserver
