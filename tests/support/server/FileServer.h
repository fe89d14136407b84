#pragma once

#include <cstdint>
#include <string>

#include "server/contract/RangeAnswer.h"
#include "server/contract/ReceivedRequest.h"
#include "server/contract/Reply.h"
#include "tests/support/server/FailurePlan.h"
#include "tests/support/server/PathPlan.h"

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

    contract::Reply serve(const contract::ReceivedRequest& request);
    contract::Reply serveFolderFile(const contract::ReceivedRequest& request);

private:
    using Range = contract::RangeAnswer::Range;

    // The answer of the file `name` before the extra headers the path plan adds.
    contract::Reply answer(const std::string& name, const contract::ReceivedRequest& request);
    static contract::Reply pathFailureReply(PathFailure failure);
    // The range one byte further into the file, or one byte back when it ends at the file's end
    // (unchanged when it is the whole file).
    static Range shifted(const Range& range, std::uint64_t total);
    contract::Reply failureReply(GetFailureMode mode, contract::RangeAnswer answer) const;
    // The answer for the file `name` (already checked) under the root.
    contract::Reply serveFile(const contract::ReceivedRequest& request, const std::string& name);

    const std::string m_root;
    FailurePlan& m_plan;
    PathPlan& m_paths;
};

}  // namespace testserver
