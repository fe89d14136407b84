/*
 * Keeps request headers in a name-sorted map that the constructor seeds with a multipart
 * Content-Type and Accept. Callers add, replace or delete entries, and toString writes them in the
 * CRLF-ended form sent on the wire. Every setter funnels through the string overload of addParam,
 * which drops empty values and refuses names that are not tokens and values that could break a
 * header line.
 */
#include "core/http/HttpHeader.h"

#include <algorithm>
#include <iostream>
#include <locale>

#include "core/util/GuidTool.h"
#include "core/util/LogText.h"

namespace {

// RFC 7230 tchar.
bool isTokenChar(char c)
{
    // The classic locale makes the result independent of the process locale.
    static const std::string kSymbols = "!#$%&'*+-.^_`|~";
    return std::isalnum(c, std::locale::classic()) || kSymbols.find(c) != std::string::npos;
}

bool isToken(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), isTokenChar);
}

bool isSafeValue(const std::string& value)
{
    // The explicit length of 3 keeps the NUL in the search set; a plain "\r\n\0" literal would end
    // at the NUL.
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

HttpHeader::HttpHeader()
{
    // The boundary is shared by the whole process, so every multipart body sent with this header
    // must be built with m_boundary() as well.
    m_params["Content-Type"] = m_contentType + "; boundary=" + m_boundary();
    m_params["Accept"] = "*/*";
}

const std::string& HttpHeader::m_boundary()
{
    static const std::string boundary = std::string(27, '-') + GuidTool::create(true).substr(0, 13);
    return boundary;
}

void HttpHeader::addParam(const std::string& name, const std::string& value)
{
    if (value.empty())
        return;
    if (!isToken(name) || !isSafeValue(value)) {
        std::cerr << "HttpHeader: header \"" << LogText::clip(name) << "\" not sent: invalid name or value"
                  << '\n';
        return;
    }
    // This replaces any earlier value under the same name. Names are compared byte-wise, so
    // "range" and "Range" are stored as two entries.
    m_params[name] = value;
}

void HttpHeader::addParam(const std::string& name, long long value)
{
    addParam(name, std::to_string(value));
}

void HttpHeader::delParam(const std::string& name)
{
    m_params.erase(name);
}

void HttpHeader::setCookie(const std::string& value)
{
    addParam("Cookie", value);
}

void HttpHeader::setRange(long long first, long long last)
{
    // setRange(0, 99) gives "bytes=0-99", both ends inclusive.
    addParam("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
}

void HttpHeader::setContentLength(long len)
{
    addParam("Content-Length", static_cast<long long>(len));
}

std::string HttpHeader::toString() const
{
    std::string text;
    for (const auto& [name, value] : m_params)
        text += name + ": " + value + "\r\n";
    return text;
}
