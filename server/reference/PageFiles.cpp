/*
 * Serves the page folder's static files. The decoded path names a file inside a ConfinedFolder,
 * RangeAnswer answers it with byte ranges, and the name's extension picks the Content-Type.
 */
#include "server/reference/PageFiles.h"

#include <filesystem>
#include <map>

#include <boost/algorithm/string/case_conv.hpp>

#include "server/contract/RangeAnswer.h"

namespace refserver {

using contract::RangeAnswer;
using contract::Reply;

namespace {

constexpr char kIndex[] = "index.html";

}  // namespace

PageFiles::PageFiles(const std::string& folder) {
    // An empty folder leaves m_folder unset, so serve answers every request with notFound() and
    // does not look up files.
    if (!folder.empty())
        m_folder.emplace(folder);
}

Reply PageFiles::serve(const contract::ReceivedRequest& request) const {
    const std::string target = contract::urlDecode(request.path());
    // E.g. "/" gives "index.html" and "/css/a.css" gives "css/a.css"; "/../x" fails accepts and
    // ends in notFound().
    const std::string name = target == "/" ? kIndex : target.substr(1);
    const auto path = m_folder ? m_folder->existingFile(name) : std::nullopt;
    const auto answer = path ? RangeAnswer::of(*path, request) : std::nullopt;
    if (!answer)
        return RangeAnswer::notFound();
    Reply reply = answer->reply();
    // The Content-Type is replaced only when the reply carries the file; RangeAnswer's other
    // replies keep their own.
    if (reply.file)
        reply.contentType = contentTypeOf(name);
    return reply;
}

std::string PageFiles::contentTypeOf(const std::string& name) {
    static const std::map<std::string, std::string> kTypes{
        {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
        {".ico", "image/x-icon"}, {".txt", "text/plain; charset=utf-8"}};
    // The extension is lowercased, so "A.PNG" gets image/png; an unknown or missing extension gets
    // application/octet-stream.
    const auto found = kTypes.find(boost::algorithm::to_lower_copy(std::filesystem::path(name).extension().string()));
    return found == kTypes.end() ? "application/octet-stream" : found->second;
}

}  // namespace refserver
