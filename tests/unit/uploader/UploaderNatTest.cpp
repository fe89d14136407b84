/*
 * Tests how UploaderNat handles the page's "init" command. It checks which config keys are read,
 * which defaults apply, how numbers are bounded or replaced, when a whole config is rejected, and
 * that only the first command of a connection can configure. A Page wraps one dispatcher, feeds it
 * JSON through handle_json and records each frame it sends. A successful init replies with the
 * single load_complete frame. The last test covers combinFilter, which turns a comma-separated
 * extension list into a dialog filter string.
 */
#include "uploader/channel/UploaderNat.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/command/CryptTool.h"

namespace {

using quorel::AppConfig;
using quorel::UploaderNat;

// The exact frame, trailing newline included, that an accepted init is expected to send.
const char* const kLoadComplete = "{\"browser\":\"edge\",\"name\":\"load_complete\",\"version\":\"2,7,122,25521\"}\n";
const std::int64_t kGiB = 1024LL * 1024 * 1024;

// A dispatcher whose sent frames are recorded.
class Page {
public:
    Page()
    {
        m_nat.attach([this](const std::string& frame) { frames.push_back(frame); });
    }

    void send(const std::string& command) { m_nat.handle_json(command); }
    // The config text is inserted raw, so a test can pass a non-object such as a JSON string.
    void init(const std::string& config) { send("{\"name\":\"init\",\"config\":" + config + "}"); }
    const AppConfig& cfg() const { return m_nat.config(); }
    const UploaderNat& nat() const { return m_nat; }

    std::vector<std::string> frames;

private:
    UploaderNat m_nat;
};

TEST(UploaderNatInit, RepliesAndAppliesDefaults)
{
    Page page;
    // Only UrlPost is given, so every other value read below is a default.
    page.init(R"({"UrlPost":"http://srv/up"})");

    ASSERT_EQ(page.frames, std::vector<std::string>{kLoadComplete});
    const AppConfig& cfg = page.cfg();
    EXPECT_EQ(cfg.getUrl(), "http://srv/up");
    EXPECT_EQ(cfg.getFilter(), "*");
    EXPECT_TRUE(cfg.getExts().empty());
    // The default size limit is 20 GiB, while the range size defaults to 1 MiB.
    EXPECT_EQ(cfg.getSizeCustom(), 20 * kGiB);
    EXPECT_EQ(cfg.getRangeSize(), 1048576);
    EXPECT_EQ(cfg.getCrypto(), "md5");
    EXPECT_EQ(cfg.m_md5Thread, 3);
    EXPECT_EQ(cfg.m_fdThread, 3);
    EXPECT_EQ(cfg.m_tmSaveProc, 60);
    EXPECT_EQ(cfg.m_fdChildLimit, 0);
    EXPECT_EQ(cfg.m_fdSizeLimit, 0);
    EXPECT_FALSE(cfg.m_blockMd5);
    EXPECT_FALSE(cfg.m_keepAlive);
    EXPECT_EQ(cfg.m_blockRetry, 0);
    EXPECT_TRUE(cfg.m_key.empty());
    EXPECT_FALSE(cfg.security.encrypt);
    EXPECT_FALSE(cfg.security.token);
    EXPECT_EQ(page.nat().filesLimit(), 0);
    // With no FileFilter the dialog filter falls back to the any-file entry.
    EXPECT_EQ(page.nat().fileFilter(), "Any files(*)");
}

TEST(UploaderNatInit, ReadsEveryKey)
{
    Page page;
    // FilesLimit, FileSizeLimit and RangeSize are given as strings and the rest as JSON numbers or
    // booleans; both forms are read.
    page.init(R"({"FileFilter":"jpg,png","FilesLimit":"3","FileSizeLimit":"1000","FdChildLimit":7,
                  "FdSizeLimit":5000000000,"Authenticate":"basic","AuthName":"u","AuthPass":"p",
                  "CryptoType":"sha1","RangeSize":"2097152","Cookie":"c=1","UrlPost":"http://u",
                  "EncodeType":"gbk","Md5Thread":4,"FolderThread":5,"BlockMd5":true,"ProcSaveTm":9,
                  "KeepAlive":true,"BlockRetry":4,"ProxyUrl":"http://proxy","ProxyPwd":"u:p"})");

    ASSERT_EQ(page.frames.size(), 1u);
    const AppConfig& cfg = page.cfg();
    EXPECT_EQ(page.nat().filesLimit(), 3);
    // The combined pattern of all extensions comes first, then one entry per extension, joined by
    // ";;".
    EXPECT_EQ(page.nat().fileFilter(), "*.jpg *.png;;*.jpg;;*.png");
    EXPECT_EQ(cfg.getExts(), (std::vector<std::string>{"jpg", "png"}));
    EXPECT_EQ(cfg.getSizeCustom(), 1000);
    EXPECT_EQ(cfg.m_fdChildLimit, 7);
    // 5000000000 exceeds 32 bits and must survive as a 64-bit value.
    EXPECT_EQ(cfg.m_fdSizeLimit, 5000000000LL);
    EXPECT_EQ(cfg.getAuthType(), "basic");
    EXPECT_EQ(cfg.getAuthName(), "u");
    EXPECT_EQ(cfg.getAuthPass(), "p");
    EXPECT_EQ(cfg.getCrypto(), "sha1");
    EXPECT_EQ(cfg.getRangeSize(), 2097152);
    EXPECT_EQ(cfg.getCookie(), "c=1");
    EXPECT_EQ(cfg.getUrl(), "http://u");
    EXPECT_EQ(cfg.m_md5Thread, 4);
    EXPECT_EQ(cfg.m_fdThread, 5);
    EXPECT_TRUE(cfg.m_blockMd5);
    EXPECT_TRUE(cfg.m_keepAlive);
    EXPECT_EQ(cfg.m_blockRetry, 4);
    EXPECT_EQ(cfg.m_tmSaveProc, 9);
    EXPECT_EQ(cfg.m_proxyUrl, "http://proxy");
    EXPECT_EQ(cfg.m_proxyPwd, "u:p");
}

TEST(UploaderNatInit, ClampsConvertsAndReplaces)
{
    struct Case {
        const char* config;
        std::function<long long(const Page&)> read;
        long long expected;
    } cases[] = {
        {R"({"Md5Thread":50})", [](const Page& p) { return p.cfg().m_md5Thread; }, 10},
        {R"({"Md5Thread":0})", [](const Page& p) { return p.cfg().m_md5Thread; }, 1},
        {R"({"Md5Thread":-4})", [](const Page& p) { return p.cfg().m_md5Thread; }, 1},
        {R"({"FolderThread":11})", [](const Page& p) { return p.cfg().m_fdThread; }, 10},
        {R"({"FolderThread":0})", [](const Page& p) { return p.cfg().m_fdThread; }, 1},
        {R"({"FilesLimit":"12abc"})", [](const Page& p) { return p.nat().filesLimit(); }, 12},
        {R"({"FilesLimit":7})", [](const Page& p) { return p.nat().filesLimit(); }, 7},
        {R"({"FilesLimit":""})", [](const Page& p) { return p.nat().filesLimit(); }, 0},
        {R"({"FileSizeLimit":"abc"})", [](const Page& p) { return p.cfg().getSizeCustom(); }, 0},
        {R"({"RangeSize":2097152})", [](const Page& p) { return p.cfg().getRangeSize(); }, 2097152},
        {R"({"RangeSize":"1000"})", [](const Page& p) { return p.cfg().getRangeSize(); }, 1048576},
        {R"({"RangeSize":"0"})", [](const Page& p) { return p.cfg().getRangeSize(); }, 1048576},
        {R"({"RangeSize":"-4096"})", [](const Page& p) { return p.cfg().getRangeSize(); }, 1048576},
        // Hostile numbers are kept within their bounds before anything uses them.
        {R"({"Md5Thread":1099511627776})", [](const Page& p) { return p.cfg().m_md5Thread; }, 10},
        {R"({"FolderThread":-9223372036854775808})", [](const Page& p) { return p.cfg().m_fdThread; }, 1},
        {R"({"ProcSaveTm":0})", [](const Page& p) { return p.cfg().m_tmSaveProc; }, 1},
        {R"({"ProcSaveTm":1000000000000})", [](const Page& p) { return p.cfg().m_tmSaveProc; }, 86400},
        {R"({"FilesLimit":"-5"})", [](const Page& p) { return p.nat().filesLimit(); }, 0},
        {R"({"BlockRetry":-1})", [](const Page& p) { return p.cfg().m_blockRetry; }, 0},
        {R"({"BlockRetry":1099511627776})", [](const Page& p) { return p.cfg().m_blockRetry; }, 10},
        {R"({"FilesLimit":"99999999999"})", [](const Page& p) { return p.nat().filesLimit(); }, 2147483647},
        {R"({"FileSizeLimit":"-1"})", [](const Page& p) { return p.cfg().getSizeCustom(); }, 0},
        {R"({"FileSizeLimit":"99999999999999999999"})", [](const Page& p) { return p.cfg().getSizeCustom(); },
         9223372036854775807LL},
        {R"({"FdChildLimit":-1})", [](const Page& p) { return p.cfg().m_fdChildLimit; }, 0},
        {R"({"FdChildLimit":1099511627776})", [](const Page& p) { return p.cfg().m_fdChildLimit; }, 2147483647},
        {R"({"FdSizeLimit":-1})", [](const Page& p) { return p.cfg().m_fdSizeLimit; }, 0},
        {R"({"RangeSize":"4294971392"})", [](const Page& p) { return p.cfg().getRangeSize(); }, 1048576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        // A fresh Page per case keeps one case's config from leaking into the next.
        Page page;
        page.init(c.config);
        // Each case must still be accepted, with exactly one reply, so these values are corrected
        // and not rejected.
        ASSERT_EQ(page.frames.size(), 1u);
        EXPECT_EQ(c.read(page), c.expected);
    }
}

TEST(UploaderNatInit, TextKeysTakeNumbersAndBooleansAsText)
{
    Page page;
    // Text keys accept numbers and booleans, converted with their JSON spelling.
    page.init(R"({"UrlPost":5,"Cookie":true,"AuthName":12.5,"FileFilter":7})");
    ASSERT_EQ(page.frames.size(), 1u);
    EXPECT_EQ(page.cfg().getUrl(), "5");
    EXPECT_EQ(page.cfg().getCookie(), "true");
    EXPECT_EQ(page.cfg().getAuthName(), "12.5");
    EXPECT_EQ(page.cfg().getExts(), std::vector<std::string>{"7"});
    // A single extension still gets both the combined entry and its own, here "*.7" twice.
    EXPECT_EQ(page.nat().fileFilter(), "*.7;;*.7");
}

// With FileSizeLimit "0", fileSizeMax turns true only above 100 GiB, a ceiling higher than the 20
// GiB default.
TEST(UploaderNatInit, PageSizeLimitZeroLeavesTheBuiltInLimit)
{
    Page page;
    page.init(R"({"FileSizeLimit":"0"})");
    EXPECT_FALSE(page.cfg().fileSizeMax(30 * kGiB));
    EXPECT_FALSE(page.cfg().fileSizeMax(100 * kGiB));
    EXPECT_TRUE(page.cfg().fileSizeMax(100 * kGiB + 1));
}

TEST(UploaderNatInit, ProxyObjectReplacesTheSeparateKeys)
{
    struct Case {
        const char* config;
        const char* url;
        const char* pwd;
    } cases[] = {
        {R"({"ProxyUrl":"a","ProxyPwd":"b"})", "a", "b"},
        {R"({"ProxyUrl":"a","ProxyPwd":"b","Proxy":{"url":"c"}})", "c", ""},
        {R"({"ProxyUrl":"a","ProxyPwd":"b","Proxy":{}})", "", ""},
        {R"({"ProxyUrl":"a","ProxyPwd":"b","Proxy":null})", "a", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        Page page;
        page.init(c.config);
        EXPECT_EQ(page.cfg().m_proxyUrl, c.url);
        EXPECT_EQ(page.cfg().m_proxyPwd, c.pwd);
    }
}

TEST(UploaderNatInit, WrongKindsApplyNothingAndSendNothing)
{
    // Each config has one value of the wrong JSON kind: a string or fraction for an integer key, a
    // string for a boolean, an object or array for a text key, a non-object Proxy or security, a
    // number too large for 64 bits, or a whole config given as text.
    const char* const configs[] = {
        R"({"UrlPost":"http://u","Md5Thread":"5"})",
        R"({"UrlPost":"http://u","FdSizeLimit":"5"})",
        R"({"UrlPost":"http://u","BlockMd5":"yes"})",
        R"({"UrlPost":"http://u","KeepAlive":"yes"})",
        R"({"UrlPost":"http://u","BlockRetry":"3"})",
        R"({"UrlPost":"http://u","Cookie":{"a":1}})",
        R"({"UrlPost":"http://u","FileFilter":["jpg"]})",
        R"({"UrlPost":"http://u","Proxy":"http://proxy"})",
        R"({"UrlPost":"http://u","security":"k"})",
        R"({"UrlPost":"http://u","security":{"token":"yes"}})",
        R"({"UrlPost":"http://u","Md5Thread":1.5})",
        R"({"UrlPost":"http://u","Md5Thread":null})",
        R"({"UrlPost":"http://u","FolderThread":true})",
        R"({"UrlPost":"http://u","ProcSaveTm":"60"})",
        R"({"UrlPost":"http://u","FdChildLimit":1e30})",
        R"({"UrlPost":"http://u","FdSizeLimit":18446744073709551616})",
        R"("config as text")",
    };
    for (const char* config : configs) {
        SCOPED_TRACE(config);
        Page page;
        page.init(config);
        // A rejected config sends no reply and applies nothing, not even the valid UrlPost beside
        // the bad key.
        EXPECT_TRUE(page.frames.empty());
        EXPECT_FALSE(page.nat().inited());
        EXPECT_TRUE(page.cfg().getUrl().empty());

        // The rejected init did not mark the connection as configured, so a second init on the
        // same Page is still accepted.
        page.init(R"({"UrlPost":"http://v"})");
        EXPECT_EQ(page.frames, std::vector<std::string>{kLoadComplete});
        EXPECT_EQ(page.cfg().getUrl(), "http://v");
    }
}

TEST(UploaderNatInit, OnlyTheFirstCommandOfAConnectionCanConfigure)
{
    struct Case {
        const char* first;
        std::size_t framesAfterFirst;
    } cases[] = {
        {R"({"name":"init","config":{"Md5Thread":5}})", 1},
        {R"({"name":"stop_queue"})", 0},
        {R"({"name":"init"})", 0},
        {R"({"name":"init","config":{}})", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        Page page;
        page.send(c.first);
        // The value is read after the first command, so the later init can be shown to leave it
        // unchanged.
        const int md5Thread = page.cfg().m_md5Thread;
        EXPECT_EQ(page.frames.size(), c.framesAfterFirst);
        EXPECT_TRUE(page.nat().inited());

        page.init(R"({"Md5Thread":7})");
        // The later init sends no frame and changes nothing in every case.
        EXPECT_EQ(page.frames.size(), c.framesAfterFirst);
        EXPECT_EQ(page.cfg().m_md5Thread, md5Thread);
    }
}

TEST(UploaderNatInit, UnknownCommandsDoNotCountAsFirst)
{
    Page page;
    // An unknown command name leaves the connection unconfigured, so the following init applies
    // and replies once.
    page.send(R"({"name":"open_sesame"})");
    page.init(R"({"Md5Thread":7})");
    EXPECT_EQ(page.frames.size(), 1u);
    EXPECT_EQ(page.cfg().m_md5Thread, 7);
}

TEST(UploaderNatInit, SecurityKeyIsDecodedWithTheDefaultKey)
{
    // The key is encoded with CryptTool's default key, and init is expected to decode it back to
    // the plain text.
    const std::string encrypted = CryptTool().encode("connection-key-1");
    Page page;
    page.init(R"({"security":{"token":true,"key":")" + encrypted + R"("}})");
    ASSERT_EQ(page.frames.size(), 1u);
    EXPECT_EQ(page.cfg().m_key, "connection-key-1");
    EXPECT_TRUE(page.cfg().security.token);
    EXPECT_FALSE(page.cfg().security.encrypt);
}

TEST(UploaderNatInit, SecurityWithoutKeyKeepsTheKeyEmpty)
{
    Page page;
    // An empty key stays empty while the encrypt flag is still applied.
    page.init(R"({"security":{"encrypt":true,"key":""}})");
    EXPECT_TRUE(page.cfg().m_key.empty());
    EXPECT_TRUE(page.cfg().security.encrypt);
    EXPECT_FALSE(page.cfg().security.token);
}

TEST(UploaderNat, CombinFilter)
{
    struct Case {
        const char* filter;
        const char* expected;
    } cases[] = {
        {"jpg,png", "*.jpg *.png;;*.jpg;;*.png"},
        {"txt", "*.txt;;*.txt"},
        {"a,,b", "*.a *. *.b;;*.a;;*.;;*.b"},
        {" jpg", "*. jpg;;*. jpg"},
        {"*", "Any files(*)"},
        {" * ", "Any files(*)"},
        {" ", "Any files(*)"},
        {"", "Any files(*)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(UploaderNat::combinFilter(c.filter), c.expected);
    }
}

}  // namespace
