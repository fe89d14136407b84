/*
 * Checks HttpHeader through its public calls. It covers the default header, which holds an Accept
 * line and a multipart Content-Type carrying a shared boundary. It also covers adding, replacing,
 * deleting and skipping empty parameters, the decimal Range value, and refusal of names and values
 * that are not valid header text. Each test builds a fresh header, acts on it and compares
 * toString or getParams. The refusal test also captures stderr to check what was logged.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/http/HttpHeader.h"

namespace {

TEST(HttpHeaderTest, NewListHasAcceptThenMultipartContentType)
{
    // The boundary is 27 dashes followed by 13 lowercase hex digits, 40 characters in all. The
    // same object comes back on each call, so every header shares one boundary.
    const std::string& boundary = HttpHeader::m_boundary();
    ASSERT_EQ(boundary.size(), 40u);
    EXPECT_EQ(boundary.substr(0, 27), std::string(27, '-'));
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", 27), std::string::npos) << boundary;
    EXPECT_EQ(&boundary, &HttpHeader::m_boundary());

    // Lines end in CRLF, and the expected text puts Accept before Content-Type.
    EXPECT_EQ(HttpHeader().toString(),
              "Accept: */*\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n");
}

TEST(HttpHeaderTest, AddReplaceIgnoreEmptyAndDelete)
{
    HttpHeader header;
    header.delParam("Accept");
    header.delParam("Content-Type");
    header.delParam("absent");
    // Deleting both default names empties the header; deleting a name that is not there changes
    // nothing.
    EXPECT_EQ(header.toString(), "");

    header.addParam("x", "");
    header.setCookie("");
    // An empty value is not stored, for addParam and setCookie alike, so the header stays empty.
    EXPECT_EQ(header.toString(), "");

    header.addParam("x", 1LL);
    header.addParam("x", 2LL);
    header.addParam("B", "v");
    header.setCookie("sid=1");
    header.setContentLength(4096);
    // The second value for x replaces the first. The expected text orders names byte by byte, so
    // uppercase B and C come before lowercase x.
    EXPECT_EQ(header.toString(), "B: v\r\nContent-Length: 4096\r\nCookie: sid=1\r\nx: 2\r\n");
}

TEST(HttpHeaderTest, RangeInDecimal)
{
    struct Case {
        long long first;
        long long last;
        const char* value;
    };
    const Case cases[] = {{0, 1023, "bytes=0-1023"}, {0, 0, "bytes=0-0"}, {4294967296LL, 8589934591LL,
                                                                             "bytes=4294967296-8589934591"}};
    for (const auto& c : cases) {
        HttpHeader header;
        // Both ends are written in decimal, including values above 32 bits such as 4294967296.
        header.setRange(c.first, c.last);
        EXPECT_EQ(header.getParams().at("Range"), c.value);
    }
}

TEST(HttpHeaderTest, UnsafeNamesAndValuesAreRefusedAndLoggedByName)
{
    struct Case {
        std::string name;
        std::string value;
        const char* loggedName;
    };
    const Case cases[] = {
        {"X-Token", "secret\r\nX-Evil: 1", "X-Token"},
        {"X-Token", "secret\nmore", "X-Token"},
        {"X-Token", std::string("secret\0more", 11), "X-Token"},
        {"Bad Name", "secret", "Bad Name"},
        {"Bad:Name", "secret", "Bad:Name"},
        {"Bad\r\nName", "secret", "Bad\\x0D\\x0AName"},
        {"", "secret", ""},
        {"Caf\xC3\xA9", "secret", "Caf\\xC3\\xA9"},
    };
    for (const auto& c : cases) {
        HttpHeader header;
        // Taking the text before each call lets the check show that a refused parameter leaves the
        // header as it was, default lines included.
        const std::string before = header.toString();
        testing::internal::CaptureStderr();
        header.addParam(c.name, c.value);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(header.toString(), before) << c.loggedName;
        // The log names the parameter in quotes, with CR, LF and non-ASCII bytes written as \xHH
        // escapes. It never includes the value, and it fits on one line whose only newline is the
        // last character.
        EXPECT_NE(log.find(std::string("\"") + c.loggedName + "\""), std::string::npos) << log;
        EXPECT_EQ(log.find("secret"), std::string::npos) << log;
        EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
    }
}

TEST(HttpHeaderTest, EveryTokenCharacterIsAccepted)
{
    // Holds every punctuation mark of the token set plus the ends of the digit and letter ranges.
    // The value may carry spaces and tabs and still passes without a log line.
    const std::string tokenName = "!#$%&'*+-.^_`|~09AZaz";
    HttpHeader header;
    testing::internal::CaptureStderr();
    header.addParam(tokenName, "value with spaces\tand tab");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(header.getParams().at(tokenName), "value with spaces\tand tab");
}

}  // namespace
