#include "core/util/LUrlParser.h"

#include <algorithm>
#include <locale>

namespace LUrlParser {

namespace {

bool isSchemeChar(char c)
{
    return std::isalnum(c, std::locale::classic()) || c == '+' || c == '-' || c == '.';
}

std::string toLower(std::string text)
{
    for (char& c : text)
        c = std::tolower(c, std::locale::classic());
    return text;
}

// Position of the first of `stops` at or after `from`, or the end of the text.
std::size_t scanTo(const std::string& text, std::size_t from, const char* stops)
{
    const std::size_t pos = text.find_first_of(stops, from);
    return pos == std::string::npos ? text.size() : pos;
}

constexpr long kMaxPort = 65535;

// The leading decimal digits of text (0 when there are none), capped just above kMaxPort.
long leadingNumber(const std::string& text)
{
    long value = 0;
    for (char c : text) {
        if (!std::isdigit(c, std::locale::classic()))
            break;
        value = std::min(value * 10 + (c - '0'), kMaxPort + 1);
    }
    return value;
}

bool charAt(const std::string& text, std::size_t pos, char c)
{
    return pos < text.size() && text[pos] == c;
}

}  // namespace

clParseURL clParseURL::ParseURL(const std::string& url)
{
    clParseURL result;
    result.m_ErrorCode = result.parse(url);
    if (!result.IsValid()) {
        const LUrlParserError error = result.m_ErrorCode;
        result = clParseURL();
        result.m_ErrorCode = error;
    }
    return result;
}

LUrlParserError clParseURL::parse(const std::string& url)
{
    // scheme:
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos)
        return LUrlParserError_NoUrlCharacter;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!isSchemeChar(url[i]))
            return LUrlParserError_InvalidSchemeName;
    }
    m_Scheme = toLower(url.substr(0, colon));

    // //
    std::size_t pos = colon + 1;
    if (!charAt(url, pos, '/') || !charAt(url, pos + 1, '/'))
        return LUrlParserError_NoDoubleSlash;
    pos += 2;

    // user:password@, only when an '@' comes before the next '/'
    if (charAt(url, scanTo(url, pos, "@/"), '@')) {
        const std::size_t userEnd = scanTo(url, pos, ":@");
        m_UserName = url.substr(pos, userEnd - pos);
        pos = userEnd;
        if (charAt(url, pos, ':')) {
            const std::size_t passwordEnd = scanTo(url, pos + 1, "@");
            m_Password = url.substr(pos + 1, passwordEnd - pos - 1);
            pos = passwordEnd;
        }
        if (!charAt(url, pos, '@'))
            return LUrlParserError_NoAtSign;
        ++pos;
    }

    // host, an IPv6 literal with its brackets; a '?' or '#' also ends a plain host, so that a
    // query without the path's '/' is refused below rather than taken into the host
    std::size_t hostEnd;
    if (charAt(url, pos, '[')) {
        const std::size_t bracket = url.find(']', pos);
        hostEnd = bracket == std::string::npos ? url.size() : bracket + 1;
    } else {
        hostEnd = scanTo(url, pos, "/:?#");
    }
    m_Host = url.substr(pos, hostEnd - pos);
    pos = hostEnd;

    // :port
    if (charAt(url, pos, ':')) {
        const std::size_t portEnd = scanTo(url, pos + 1, "/");
        m_Port = url.substr(pos + 1, portEnd - pos - 1);
        pos = portEnd;
    }

    if (pos == url.size())
        return LUrlParserError_Ok;
    if (url[pos] != '/')
        return LUrlParserError_NoSlash;

    // /path?query#fragment
    const std::size_t pathEnd = scanTo(url, pos + 1, "?#");
    m_Path = url.substr(pos + 1, pathEnd - pos - 1);
    pos = pathEnd;
    if (charAt(url, pos, '?')) {
        const std::size_t queryEnd = scanTo(url, pos + 1, "#");
        m_Query = url.substr(pos + 1, queryEnd - pos - 1);
        pos = queryEnd;
    }
    if (charAt(url, pos, '#'))
        m_Fragment = url.substr(pos + 1);
    return LUrlParserError_Ok;
}

bool clParseURL::GetPort(int* out) const
{
    if (!IsValid())
        return false;
    const long port = leadingNumber(m_Port);
    if (port < 1 || port > kMaxPort)
        return false;
    if (out)
        *out = static_cast<int>(port);
    return true;
}

}  // namespace LUrlParser
