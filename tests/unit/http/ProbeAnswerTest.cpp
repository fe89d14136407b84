/*
 * Checks the static helpers of ProbeAnswer that read the headers of a probe's answer. size takes
 * the total after the slash in Content-Range, else Content-Length, and accepts only plain decimal
 * within int64. isHead416 spots a 416 whose range ends in /0. serverName picks a file name from
 * Content-Disposition, else from the last segment of the URL. Each helper is driven from a table
 * of header texts, with a label printed on failure.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/http/ProbeAnswer.h"

namespace {

TEST(ProbeAnswer, SizeComesFromTheRangeTotalElseFromTheLengthAndMustBeDecimal)
{
    struct Case {
        const char* label;
        std::string contentRange;
        std::string contentLength;
        std::optional<std::int64_t> size;
    };
    // Blanks around values are trimmed. Once Content-Range is present, an unreadable total (*,
    // empty or missing slash) gives nullopt even when Content-Length is 1, so the length is used
    // only when the range is empty. Signs, hex, suffixes and 9223372036854775808, one past
    // INT64_MAX, are refused.
    const std::vector<Case> cases = {
        {"206 first byte", " bytes 0-0/1048576", " 1", 1048576},
        {"empty item (416)", " bytes */0", "", 0},
        {"range wins over length", "bytes 0-0/12345", "1", 12345},
        {"200 without range", "", " 5", 5},
        {"blanks around", "bytes 0-0/ 77 ", "", 77},
        {"largest 63-bit", "bytes 0-0/9223372036854775807", "", INT64_MAX},
        {"unknown total", "bytes 0-0/*", "1", std::nullopt},
        {"no total", "bytes 0-0/", "1", std::nullopt},
        {"no slash", "bytes 0-0", "1", std::nullopt},
        {"negative total", "bytes 0-0/-5", "", std::nullopt},
        {"signed total", "bytes 0-0/+5", "", std::nullopt},
        {"hex total", "bytes 0-0/0x10", "", std::nullopt},
        {"trailing text", "bytes 0-0/10kb", "", std::nullopt},
        {"overflow", "bytes 0-0/9223372036854775808", "", std::nullopt},
        {"length not decimal", "", "five", std::nullopt},
        {"length with a fraction", "", "5.0", std::nullopt},
        {"neither header (chunked 200)", "", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProbeAnswer::size(c.contentRange, c.contentLength), c.size) << c.label;
}

TEST(ProbeAnswer, Only416EndingInSlashZeroIsAnEmptyItem)
{
    // Only status 416 with a range ending in /0 counts; a 206 with the same text does not, and
    // neither does a total of 10.
    EXPECT_TRUE(ProbeAnswer::isHead416(416, " bytes */0"));
    EXPECT_FALSE(ProbeAnswer::isHead416(416, " bytes */10"));
    EXPECT_FALSE(ProbeAnswer::isHead416(416, ""));
    EXPECT_FALSE(ProbeAnswer::isHead416(206, "bytes */0"));
}

TEST(ProbeAnswer, NameComesFromContentDispositionElseFromTheUrl)
{
    struct Case {
        const char* label;
        std::string contentType;
        std::string disposition;
        std::string url;
        std::string name;
    };
    // The table shows how the name is chosen. Text after "; " keeps its leading blank, but
    // ";filename=" gives none. Quotes are stripped. The plain form is percent-decoded when
    // Content-Type names UTF-8 or when a filename* form is also present, and that plain form still
    // wins. A lone filename* is decoded after its charset and optional language. A name containing
    // ../ comes back unchanged. Without a filename, the URL's text after the last slash is used
    // with its query kept, and it is empty for a trailing slash.
    const std::vector<Case> cases = {
        {"plain quoted, blank kept", "", " attachment; filename=\"a b.txt\"", "http://h/x", " a b.txt"},
        {"plain unquoted", "", "attachment;filename=r.pdf", "http://h/x", "r.pdf"},
        {"utf-8 content type decodes", " text/plain; charset=UTF-8", "attachment; filename=%E4%B8%AD.txt",
         "http://h/x", " \xE4\xB8\xAD.txt"},
        {"no utf-8: percent text kept", "application/octet-stream", "attachment; filename=%E4%B8%AD.txt",
         "http://h/x", " %E4%B8%AD.txt"},
        {"both forms: plain wins, decoded", "", "attachment; filename=\"a%20b.txt\"; filename*=UTF-8''c.txt",
         "http://h/x", " a b.txt"},
        {"extended form only", "", "attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87.zip", "http://h/x",
         "\xE4\xB8\xAD\xE6\x96\x87.zip"},
        {"extended with a language", "", "attachment; filename*=utf-8'en'r%C3%A9sum%C3%A9.pdf", "http://h/x",
         "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"hostile name left for the caller", "", "attachment; filename=\"../../x\"", "http://h/x", " ../../x"},
        {"inline only: the URL", "", "inline", "http://h/files/r.pdf", "r.pdf"},
        {"no disposition: the URL", "", "", "http://h/files/r.pdf", "r.pdf"},
        {"query string kept", "", "", "http://h/d/a.zip?v=2", "a.zip?v=2"},
        {"trailing slash", "", "", "http://h/d/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProbeAnswer::serverName(c.contentType, c.disposition, c.url), c.name) << c.label;
}

}  // namespace
