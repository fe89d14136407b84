#include <string>

#include <gtest/gtest.h>

#include "core/util/LUrlParser.h"

namespace {

using LUrlParser::clParseURL;
using LUrlParser::LUrlParserError;

struct UrlCase {
    const char* url;
    LUrlParserError error;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
};

void expectParts(const UrlCase& c)
{
    const clParseURL parsed = clParseURL::ParseURL(c.url);
    SCOPED_TRACE(c.url);
    EXPECT_EQ(parsed.m_ErrorCode, c.error);
    EXPECT_EQ(parsed.IsValid(), c.error == LUrlParser::LUrlParserError_Ok);
    EXPECT_EQ(parsed.m_Scheme, c.scheme);
    EXPECT_EQ(parsed.m_UserName, c.user);
    EXPECT_EQ(parsed.m_Password, c.password);
    EXPECT_EQ(parsed.m_Host, c.host);
    EXPECT_EQ(parsed.m_Port, c.port);
    EXPECT_EQ(parsed.m_Path, c.path);
    EXPECT_EQ(parsed.m_Query, c.query);
    EXPECT_EQ(parsed.m_Fragment, c.fragment);
}

TEST(LUrlParserTest, SplitsUrlsIntoTheirParts)
{
    using namespace LUrlParser;
    const UrlCase cases[] = {
        // url, error, scheme, user, password, host, port, path, query, fragment
        {"HTTP://user@MyHost:8080/a/b?x=1#top", LUrlParserError_Ok, "http", "user", "", "MyHost", "8080", "a/b",
         "x=1", "top"},
        {"ftp://bob:s3cret@files.example:21/pub", LUrlParserError_Ok, "ftp", "bob", "s3cret", "files.example", "21",
         "pub", "", ""},
        {"http://:pw@h/", LUrlParserError_Ok, "http", "", "pw", "h", "", "", "", ""},
        {"http://@h", LUrlParserError_Ok, "http", "", "", "h", "", "", "", ""},
        {"http://user:pw/x@y", LUrlParserError_Ok, "http", "", "", "user", "pw", "x@y", "", ""},
        {"http://[::1]:80/", LUrlParserError_Ok, "http", "", "", "[::1]", "80", "", "", ""},
        {"http://[fe80::1", LUrlParserError_Ok, "http", "", "", "[fe80::1", "", "", "", ""},
        {"socket5://127.0.0.1:1080", LUrlParserError_Ok, "socket5", "", "", "127.0.0.1", "1080", "", "", ""},
        {"svn+ssh.x-y://h", LUrlParserError_Ok, "svn+ssh.x-y", "", "", "h", "", "", "", ""},
        {"://h/p", LUrlParserError_Ok, "", "", "", "h", "", "p", "", ""},
        {"http://", LUrlParserError_Ok, "http", "", "", "", "", "", "", ""},
        {"http:///x", LUrlParserError_Ok, "http", "", "", "", "", "x", "", ""},
        {"http://host/?x=1", LUrlParserError_Ok, "http", "", "", "host", "", "", "x=1", ""},
        {"http://ab:cd/host", LUrlParserError_Ok, "http", "", "", "ab", "cd", "host", "", ""},
        {"http://host/a#f?g", LUrlParserError_Ok, "http", "", "", "host", "", "a", "", "f?g"},
        {"http://h/a%20b c/\xC3\xA9?q=%41", LUrlParserError_Ok, "http", "", "", "h", "", "a%20b c/\xC3\xA9", "q=%41",
         ""},
        {"my_proxy://h", LUrlParserError_InvalidSchemeName, "", "", "", "", "", "", "", ""},
        {"localhost:8080", LUrlParserError_NoDoubleSlash, "", "", "", "", "", "", "", ""},
        {"http:/", LUrlParserError_NoDoubleSlash, "", "", "", "", "", "", "", ""},
        {"files-host", LUrlParserError_NoUrlCharacter, "", "", "", "", "", "", "", ""},
        {"", LUrlParserError_NoUrlCharacter, "", "", "", "", "", "", "", ""},
        {"http://host?x=1", LUrlParserError_NoSlash, "", "", "", "", "", "", "", ""},
        {"http://[::1]x/", LUrlParserError_NoSlash, "", "", "", "", "", "", "", ""},
    };
    for (const auto& c : cases)
        expectParts(c);
}

TEST(LUrlParserTest, DefaultObjectIsUninitialized)
{
    const clParseURL empty;
    EXPECT_EQ(empty.m_ErrorCode, LUrlParser::LUrlParserError_Uninitialized);
    EXPECT_FALSE(empty.IsValid());
    int port = -1;
    EXPECT_FALSE(empty.GetPort(&port));
    EXPECT_EQ(port, -1);
}

struct PortCase {
    const char* url;
    bool ok;
    int port;
};

TEST(LUrlParserTest, GetPortAcceptsOnlyOneTo65535)
{
    const PortCase cases[] = {
        {"https://h:443/", true, 443},
        {"https://h:1", true, 1},
        {"https://h:65535", true, 65535},
        {"https://h:80abc", true, 80},
        {"https://h:0", false, 0},
        {"https://h:65536", false, 0},
        {"https://h:99999999999999999999", false, 0},
        {"https://h:abc", false, 0},
        {"https://h", false, 0},
        {"https:h:443", false, 0},
    };
    for (const auto& c : cases) {
        const clParseURL parsed = clParseURL::ParseURL(c.url);
        int port = -1;
        EXPECT_EQ(parsed.GetPort(&port), c.ok) << c.url;
        EXPECT_EQ(port, c.ok ? c.port : -1) << c.url;
        EXPECT_EQ(parsed.GetPort(nullptr), c.ok) << c.url;
    }
}

}  // namespace
