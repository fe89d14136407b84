/*
 * Parses a whole multipart/form-data body that is held in memory. The constructor walks from
 * delimiter to delimiter, partOf reads each part's header lines, and attributeOf pulls quoted
 * values out of Content-Disposition. Each part's data is a view into the body, so the body must
 * outlive the parser. Any structural mismatch throws std::runtime_error, and bytes after the
 * closing delimiter are ignored.
 */
#include "server/contract/MultipartParser.h"

#include <stdexcept>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace contract {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// The value of `attribute` in a header such as `form-data; name="file"; filename="a.bin"`.
std::optional<std::string> attributeOf(std::string_view header, const std::string& attribute) {
    const std::string quoted = attribute + "=\"";
    std::size_t at = 0;
    while ((at = header.find(quoted, at)) != std::string_view::npos) {
        // This check stops a search for name=" from matching inside filename=": in `form-data;
        // filename="a"; name="f"` the first hit follows 'e' and is skipped.
        const bool wordStart = at == 0 || header[at - 1] == ' ' || header[at - 1] == ';';
        const std::size_t start = at + quoted.size();
        if (wordStart) {
            const std::size_t end = header.find('"', start);
            if (end == std::string_view::npos)
                throw std::runtime_error("unterminated " + attribute);
            return std::string(header.substr(start, end - start));
        }
        at = start;
    }
    return std::nullopt;
}

}  // namespace

MultipartParser::MultipartParser(const std::string& contentType, std::string_view body) {
    const std::string delimiter = "--" + boundaryOf(contentType);
    if (body.substr(0, delimiter.size()) != delimiter)
        throw std::runtime_error("body does not start with the boundary of Content-Type");
    // The CRLF in front of each delimiter belongs to the separator, so it is not counted as part
    // of the part's data.
    const std::string separator = std::string(kLineEnd) + delimiter;
    std::size_t at = delimiter.size();
    for (;;) {
        // A "--" right after a delimiter closes the body; "--B--" alone yields no parts.
        if (body.substr(at, 2) == "--")
            return;
        // For "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxyz\r\n--B--" the part
        // data is "xyz", and the "--" after the second delimiter then ends the loop.
        if (body.substr(at, kLineEnd.size()) != kLineEnd)
            throw std::runtime_error("boundary not followed by a line end");
        const std::size_t headersStart = at + kLineEnd.size();
        const std::size_t headersEnd = body.find(kHeaderEnd, headersStart);
        if (headersEnd == std::string_view::npos)
            throw std::runtime_error("part without header end");
        const std::size_t dataStart = headersEnd + kHeaderEnd.size();
        // Part data may contain any bytes except the separator itself.
        const std::size_t dataEnd = body.find(separator, dataStart);
        if (dataEnd == std::string_view::npos)
            throw std::runtime_error("part without closing boundary");
        m_parts.push_back(partOf(body.substr(headersStart, headersEnd - headersStart),
                                 body.substr(dataStart, dataEnd - dataStart)));
        at = dataEnd + separator.size();
    }
}

const FormPart* MultipartParser::find(const std::string& name) const {
    for (const FormPart& part : m_parts)
        if (part.name == name)
            return &part;
    return nullptr;
}

std::string MultipartParser::boundaryOf(const std::string& contentType) {
    if (!boost::algorithm::istarts_with(contentType, "multipart/form-data"))
        throw std::runtime_error("Content-Type is not multipart/form-data");
    const std::string marker = "boundary=";
    // The marker is searched in a lower-cased copy but cut from the original, which has the same
    // length, so the boundary keeps its case.
    const auto at = boost::algorithm::to_lower_copy(contentType).find(marker);
    if (at == std::string::npos)
        throw std::runtime_error("Content-Type without boundary");
    std::string boundary = contentType.substr(at + marker.size());
    // Parameters after the boundary are dropped and surrounding quotes removed: `boundary="ab c";
    // x=1` gives `ab c`.
    boundary = boundary.substr(0, boundary.find(';'));
    boost::algorithm::trim(boundary);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    if (boundary.empty())
        throw std::runtime_error("empty boundary");
    return boundary;
}

FormPart MultipartParser::partOf(std::string_view headers, std::string_view data) {
    FormPart part;
    part.data = data;
    std::size_t start = 0;
    // Using `<=` lets the last header line, which has no CRLF, be read; start then passes the size
    // and the loop ends.
    while (start <= headers.size()) {
        std::size_t end = headers.find(kLineEnd, start);
        if (end == std::string_view::npos)
            end = headers.size();
        const std::string_view line = headers.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string name(line.substr(0, colon));
            const std::string value = boost::algorithm::trim_copy(std::string(line.substr(colon + 1)));
            if (boost::algorithm::iequals(name, "Content-Disposition")) {
                // A Content-Disposition without a name gives an empty name, which is rejected
                // below; a repeated header overwrites the earlier values.
                part.name = attributeOf(value, "name").value_or("");
                part.fileName = attributeOf(value, "filename");
            } else if (boost::algorithm::iequals(name, "Content-Type")) {
                part.contentType = value;
            }
        }
        start = end + kLineEnd.size();
    }
    if (part.name.empty())
        throw std::runtime_error("part without a name");
    return part;
}

}  // namespace contract
