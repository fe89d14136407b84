/*
 * Tests HttpContentType, a fixed table from extensions with a leading dot to MIME type strings.
 * getTypes exposes the whole table. getType looks up one key exactly, with case counting, and
 * falls back to application/octet-stream. extensionOf takes the last extension of a path's file
 * name and feeds it to getType.
 */
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/http/HttpContentType.h"

namespace {

TEST(HttpContentTypeTest, TableHasExactlyTheSixtyKeys)
{
    // The expected keys are read into a set, so order does not matter. The size check guards
    // against a mistyped or repeated key in this list itself.
    std::istringstream keyList(
        ".rp .net .jfif .jpe .jpg .jpeg .png .bmp .wbmp .ico .tif .tiff .gif .fax .wsc .wsdl .xdr .xhtml .xml .xq "
        ".xql .xquery .xsd .xsl .xslt .wml .vxml .jsp .html .htm .css .asp .txt .tsd .js .mp1 .mp2 .mp3 .mp4 .mpeg "
        ".mpga .mi .mid .midi .mm .mnd .mns .m2v .la1 .lavs .lmsff .ra .ram .rpm .pls .snd .wav .wax .wam .m3u");
    std::set<std::string> expected;
    for (std::string key; keyList >> key;)
        expected.insert(key);
    ASSERT_EQ(expected.size(), 60u);

    const HttpContentType types;
    std::set<std::string> actual;
    for (const auto& entry : types.getTypes())
        actual.insert(entry.first);
    // Comparing sets catches both missing and extra table keys.
    EXPECT_EQ(actual, expected);
}

TEST(HttpContentTypeTest, TypesByExtension)
{
    struct Case {
        const char* ext;
        const char* type;
    };
    // Upper case, a missing dot, an unknown extension and the empty string all miss the table and
    // get the fallback type.
    const Case cases[] = {
        {".rp", "image/vnd.rn-realpix"},
        {".jfif", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".bmp", "application/x-bmp"},
        {".wbmp", "application/vnd.wap.wbmp"},
        {".tiff", "image/tiff"},
        {".wsc", "text/scriptlet"},
        {".xhtml", "text/html"},
        {".xquery", "text/xml"},
        {".wml", "text/vnd.wap.wml"},
        {".htm", "text/html"},
        {".asp", "text/asp"},
        {".txt", "text/plain"},
        {".js", "text/x-javascript"},
        {".mp2", "audio/mp2"},
        {".mp4", "video/mpeg4"},
        {".mpeg", "video/mpg"},
        {".mpga", "video/n-mpeg"},
        {".midi", "video/mid"},
        {".mm", "video/x-pn-realaudio"},
        {".lmsff", "video/x-la-lms"},
        {".rpm", "video/x-pn-realaudio-plugin"},
        {".wam", "video/x-ms-wma"},
        {".m3u", "video/mpegurl"},
        {".JPG", "application/octet-stream"},
        {"jpg", "application/octet-stream"},
        {".exe", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    const HttpContentType types;
    for (const auto& c : cases)
        EXPECT_EQ(types.getType(c.ext), c.type) << c.ext;
}

TEST(HttpContentTypeTest, CheckTypeUsesTheLastExtensionOfTheFileName)
{
    struct Case {
        const char* path;
        const char* type;
    };
    // Only the file name's last extension counts: "archive.tar.gz" looks up ".gz", and a dot in a
    // directory name is ignored.
    const Case cases[] = {
        {"/data/photo.png", "image/png"},
        {"archive.tar.gz", "application/octet-stream"},
        {"page.txt.html", "text/html"},
        {"dir.css/readme", "application/octet-stream"},
        {"PHOTO.JPG", "application/octet-stream"},
        {"noext", "application/octet-stream"},
    };
    const HttpContentType types;
    for (const auto& c : cases)
        EXPECT_EQ(types.getType(HttpContentType::extensionOf(c.path)), c.type) << c.path;
}

}  // namespace
