#pragma once

#include <string>

namespace LUrlParser {

enum LUrlParserError {
    LUrlParserError_Ok = 0,
    LUrlParserError_Uninitialized = 1,
    LUrlParserError_NoUrlCharacter = 2,
    LUrlParserError_InvalidSchemeName = 3,
    LUrlParserError_NoDoubleSlash = 4,
    LUrlParserError_NoAtSign = 5,
    LUrlParserError_UnexpectedEndOfLine = 6,
    LUrlParserError_NoSlash = 7,
};

// The parts of a URL of the form scheme://user:password@host:port/path?query#fragment.
// Nothing is decoded or checked beyond the separators; all texts are empty unless the
// parse succeeded.
class clParseURL {
public:
    LUrlParserError m_ErrorCode = LUrlParserError_Uninitialized;
    std::string m_Scheme;
    std::string m_Host;
    std::string m_Port;
    std::string m_Path;
    std::string m_Query;
    std::string m_Fragment;
    std::string m_UserName;
    std::string m_Password;

    static clParseURL ParseURL(const std::string& url);

    bool IsValid() const { return m_ErrorCode == LUrlParserError_Ok; }

    // The port as a number from 1 to 65535 (stored in *out when out is not null).
    bool GetPort(int* out) const;

private:
    LUrlParserError parse(const std::string& url);
};

}  // namespace LUrlParser
