/*
 * Drives DownNat the way a page does: Page attaches a callback that records each frame DownNat
 * sends, and wraps a config object in an init command passed to handle_json. The tests then read
 * the AppConfig DownNat keeps, covering defaults, every key, the bounds put on numbers, the
 * download folder fallback and its ownership checks, repeated init, and configs refused as a
 * whole. A successful init answers with exactly the frame in kLoadComplete; a refused or empty one
 * sends nothing.
 */
#include "downloader/channel/DownNat.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <gtest/gtest.h>

#include "engine/command/CryptTool.h"
#include "tests/support/ScratchDir.h"

namespace {

using brannix::AppConfig;
using brannix::DownNat;

// Compared byte for byte, the trailing newline included.
const char* const kLoadComplete = "{\"browser\":\"ie32\",\"name\":\"load_complete\",\"version\":\"1,2,73,25530\"}\n";

// A dispatcher whose sent frames are recorded.
class Page {
public:
    Page()
    {
        // The callback captures this, so frames go to the vector of the Page that attached it.
        m_nat.attach([this](const std::string& frame) { frames.push_back(frame); });
    }

    void send(const std::string& command) { m_nat.handle_json(command); }
    // The config text is inserted as it stands, so it must itself be a JSON value.
    void init(const std::string& config) { send("{\"name\":\"init\",\"config\":" + config + "}"); }
    const AppConfig& cfg() const { return m_nat.config(); }
    DownNat& nat() { return m_nat; }

    std::vector<std::string> frames;

private:
    DownNat m_nat;
};

// Below the scratch home that every test of this program has (ScratchHome).
std::string usersDownloadFolder()
{
    // The user's download location as QStandardPaths reports it, which the tests expect below
    // HOME.
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
}

TEST(DownNatInit, RepliesAndAppliesDefaults)
{
    Page page;
    page.init(R"({"Cookie":"c=1"})");

    // Only the Cookie is given, so every other field below shows its default.
    ASSERT_EQ(page.frames, std::vector<std::string>{kLoadComplete});
    const AppConfig& cfg = page.cfg();
    EXPECT_EQ(cfg.getCookie(), "c=1");
    // Without a Folder the user's download folder is used.
    EXPECT_EQ(cfg.getFolder(), usersDownloadFolder());
    EXPECT_EQ(cfg.getThreadCount(), 1);
    EXPECT_EQ(cfg.m_threadBlock, 3);
    EXPECT_EQ(cfg.m_threadChild, 3);
    EXPECT_EQ(cfg.m_threadQuery, 3);
    EXPECT_EQ(cfg.getFilePart(), 1048576);
    EXPECT_EQ(cfg.m_tmSaveProc, 60);
    EXPECT_TRUE(cfg.m_urlEncode);
    EXPECT_FALSE(cfg.m_igoChildErr);
    EXPECT_EQ(cfg.m_speedLimit, 0);
    EXPECT_EQ(cfg.speedLimit(), 0);
    EXPECT_EQ(cfg.m_timeout, 5);
    EXPECT_EQ(cfg.m_blockRetry, 0);
    EXPECT_FALSE(cfg.m_blockAhead);
    EXPECT_EQ(cfg.m_cfgFileGen, "crc");
    EXPECT_TRUE(cfg.m_nameLimit.hash.empty());
    EXPECT_EQ(cfg.m_nameLimit.fileLen, 0);
    EXPECT_TRUE(cfg.m_proxyUrl.empty());
    EXPECT_TRUE(cfg.m_key.empty());
}

TEST(DownNatInit, ReadsEveryKey)
{
    testsupport::ScratchDir dir;
    Page page;
    // Every key the init reader knows, each set away from its default.
    page.init(R"({"Folder":")" + dir.path() + R"(","ThreadCount":2,"ThreadBlock":4,"ThreadChild":6,
                  "ThreadQuery":7,"FilePart":2097152,"UrlDown":"http://d","ProcSaveTm":9,"UrlEncode":false,
                  "IgoChildErr":true,"SpeedLimit":100,"TimeOut":12,"BlockRetry":3,"BlockAhead":true,
                  "NameLimit":{"fileLen":8,"folderLen":9,"hash":"crc","hashLen":5},"CfgFile":{"gen":"md5"},
                  "Proxy":{"url":"http://proxy","pwd":"u:p"},"security":{"encrypt":true,"token":true}})");

    ASSERT_EQ(page.frames.size(), 1u);
    const AppConfig& cfg = page.cfg();
    EXPECT_EQ(cfg.getFolder(), dir.path());
    EXPECT_EQ(cfg.getThreadCount(), 2);
    EXPECT_EQ(cfg.m_threadBlock, 4);
    EXPECT_EQ(cfg.m_threadChild, 6);
    EXPECT_EQ(cfg.m_threadQuery, 7);
    EXPECT_EQ(cfg.getFilePart(), 2097152);
    EXPECT_EQ(cfg.m_urlDown, "http://d");
    EXPECT_EQ(cfg.m_tmSaveProc, 9);
    EXPECT_FALSE(cfg.m_urlEncode);
    EXPECT_TRUE(cfg.m_igoChildErr);
    EXPECT_EQ(cfg.m_speedLimit, 100);
    EXPECT_EQ(cfg.m_timeout, 12);
    EXPECT_EQ(cfg.m_blockRetry, 3);
    EXPECT_TRUE(cfg.m_blockAhead);
    EXPECT_EQ(cfg.m_nameLimit.fileLen, 8);
    EXPECT_EQ(cfg.m_nameLimit.folderLen, 9);
    EXPECT_EQ(cfg.m_nameLimit.hash, "crc");
    EXPECT_EQ(cfg.m_nameLimit.hashLen, 5);
    EXPECT_EQ(cfg.m_cfgFileGen, "md5");
    EXPECT_EQ(cfg.m_proxyUrl, "http://proxy");
    EXPECT_EQ(cfg.m_proxyPwd, "u:p");
    EXPECT_TRUE(cfg.security.encrypt);
    EXPECT_TRUE(cfg.security.token);
    // security carries no key here, so m_key stays empty.
    EXPECT_TRUE(cfg.m_key.empty());
}

TEST(DownNatInit, ClampsAndReplaces)
{
    // read picks one field and widens it to long long, so fields of any integer type share one
    // table. ThreadBlock and ThreadChild are held to 1..10, ThreadQuery to 3..20 and ThreadCount
    // to 1..5; speedLimit() divides SpeedLimit by ThreadBlock, 1000000 / 3 = 333333, and with
    // ThreadBlock 0 raised to 1 it stays 1000000. Negative speed limits become 0.
    struct Case {
        const char* config;
        std::function<long long(const AppConfig&)> read;
        long long expected;
    } cases[] = {
        {R"({"ThreadBlock":50})", [](const AppConfig& c) { return c.m_threadBlock; }, 10},
        {R"({"ThreadBlock":0})", [](const AppConfig& c) { return c.m_threadBlock; }, 1},
        {R"({"ThreadChild":11})", [](const AppConfig& c) { return c.m_threadChild; }, 10},
        {R"({"ThreadChild":-1})", [](const AppConfig& c) { return c.m_threadChild; }, 1},
        {R"({"ThreadQuery":1})", [](const AppConfig& c) { return c.m_threadQuery; }, 3},
        {R"({"ThreadQuery":100})", [](const AppConfig& c) { return c.m_threadQuery; }, 20},
        {R"({"ThreadCount":9})", [](const AppConfig& c) { return c.getThreadCount(); }, 5},
        {R"({"FilePart":1000})", [](const AppConfig& c) { return c.getFilePart(); }, 1048576},
        {R"({"FilePart":0})", [](const AppConfig& c) { return c.getFilePart(); }, 1048576},
        {R"({"SpeedLimit":1000000,"ThreadBlock":3})", [](const AppConfig& c) { return c.speedLimit(); }, 333333},
        {R"({"SpeedLimit":1000000,"ThreadBlock":0})", [](const AppConfig& c) { return c.speedLimit(); }, 1000000},
        {R"({"SpeedLimit":-5})", [](const AppConfig& c) { return c.speedLimit(); }, 0},
        // Hostile numbers are kept within their bounds before anything uses them.
        {R"({"ThreadBlock":1099511627776})", [](const AppConfig& c) { return c.m_threadBlock; }, 10},
        {R"({"ThreadBlock":-9223372036854775808})", [](const AppConfig& c) { return c.m_threadBlock; }, 1},
        {R"({"ThreadQuery":9223372036854775807})", [](const AppConfig& c) { return c.m_threadQuery; }, 20},
        {R"({"ThreadCount":0})", [](const AppConfig& c) { return c.getThreadCount(); }, 1},
        {R"({"ThreadCount":-5})", [](const AppConfig& c) { return c.getThreadCount(); }, 1},
        {R"({"FilePart":4294967296})", [](const AppConfig& c) { return c.getFilePart(); }, 1048576},
        {R"({"FilePart":-4096})", [](const AppConfig& c) { return c.getFilePart(); }, 1048576},
        {R"({"ProcSaveTm":0})", [](const AppConfig& c) { return c.m_tmSaveProc; }, 1},
        {R"({"ProcSaveTm":-60})", [](const AppConfig& c) { return c.m_tmSaveProc; }, 1},
        {R"({"ProcSaveTm":1000000000000})", [](const AppConfig& c) { return c.m_tmSaveProc; }, 86400},
        {R"({"TimeOut":-1})", [](const AppConfig& c) { return c.m_timeout; }, 0},
        {R"({"BlockRetry":-1})", [](const AppConfig& c) { return c.m_blockRetry; }, 0},
        {R"({"BlockRetry":1000000000000})", [](const AppConfig& c) { return c.m_blockRetry; }, 10},
        {R"({"TimeOut":1000000000000})", [](const AppConfig& c) { return c.m_timeout; }, 86400},
        {R"({"SpeedLimit":-5})", [](const AppConfig& c) { return c.m_speedLimit; }, 0},
        {R"({"SpeedLimit":1099511627776})", [](const AppConfig& c) { return c.m_speedLimit; }, 2147483647},
        {R"({"NameLimit":{"fileLen":1000000000000}})", [](const AppConfig& c) { return c.m_nameLimit.fileLen; }, 255},
        {R"({"NameLimit":{"fileLen":-3}})", [](const AppConfig& c) { return c.m_nameLimit.fileLen; }, 0},
        {R"({"NameLimit":{"folderLen":4096}})", [](const AppConfig& c) { return c.m_nameLimit.folderLen; }, 255},
        {R"({"NameLimit":{"hashLen":1000}})", [](const AppConfig& c) { return c.m_nameLimit.hashLen; }, 32},
        {R"({"NameLimit":{"hashLen":-1}})", [](const AppConfig& c) { return c.m_nameLimit.hashLen; }, 0},
    };
    // FilePart of 1000, 0, 4294967296 or -4096 falls back to 1048576; ProcSaveTm is held to
    // 1..86400, TimeOut to 0..86400, BlockRetry to 0..10, SpeedLimit to 0..2147483647, fileLen and
    // folderLen to 0..255 and hashLen to 0..32.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        // A fresh Page per case, so no value carries over from an earlier init.
        Page page;
        page.init(c.config);
        ASSERT_EQ(page.frames.size(), 1u);
        EXPECT_EQ(c.read(page.cfg()), c.expected);
    }
}

// The user's download folder is made when missing; it is never shared with other users.
TEST(DownNatInit, MissingFolderBecomesTheUsersDownloadFolder)
{
    testsupport::ScratchDir dir;
    const std::string own = usersDownloadFolder();
    // The folder is deleted below, so the test stops unless it lies under HOME.
    ASSERT_EQ(own.rfind(std::getenv("HOME"), 0), 0u) << own;
    struct Case {
        std::string folder;
        std::string expected;
    } cases[] = {
        {dir.path(), dir.path()},
        {dir.file("missing"), own},
        {"", own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // Removed before each case, so the last check shows whether init created it.
        std::filesystem::remove_all(own);
        Page page;
        page.init(R"({"Folder":")" + c.folder + R"("})");
        EXPECT_EQ(page.cfg().getFolder(), c.expected);
        // An existing Folder is kept as given; a missing one or an empty string falls back, and
        // only then is the download folder created.
        EXPECT_EQ(std::filesystem::is_directory(own), c.expected == own);
    }
}

TEST(DownNatInit, NoDefaultFolderThatOthersMayWriteOrOwn)
{
    const std::string own = usersDownloadFolder();
    std::filesystem::create_directories(own);
    struct Case {
        const char* label;
        mode_t mode;
        uid_t owner;
    };
    // A default folder writable by everyone is refused, and the folder is left empty.
    std::vector<Case> cases{{"writable by others", 0777, ::geteuid()}};
    // Only root can give a folder away.
    if (::geteuid() == 0) cases.push_back({"another user's", 0755, 65534});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(::chmod(own.c_str(), c.mode), 0);
        // A group of -1 leaves the group unchanged.
        ASSERT_EQ(::chown(own.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        Page page;
        page.init(R"({"Cookie":"c"})");
        EXPECT_EQ(page.cfg().getFolder(), "");
    }
    // Owner and mode are put back so later tests find a usable folder.
    ASSERT_EQ(::chown(own.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
}

TEST(DownNatInit, EmptyConfigSendsNothingAndEveryOtherInitReplies)
{
    Page page;
    // A missing, empty or null config applies nothing and sends nothing.
    page.send(R"({"name":"init"})");
    page.send(R"({"name":"init","config":{}})");
    page.send(R"({"name":"init","config":null})");
    EXPECT_TRUE(page.frames.empty());

    page.init(R"({"ThreadBlock":4})");
    page.init(R"({"ThreadBlock":6})");
    // Each later init answers again, and its values replace the earlier ones.
    EXPECT_EQ(page.frames, (std::vector<std::string>{kLoadComplete, kLoadComplete}));
    EXPECT_EQ(page.cfg().m_threadBlock, 6);
}

TEST(DownNatInit, LaterInitKeepsNameLimitWithoutItButResetsProxy)
{
    Page page;
    page.init(R"({"NameLimit":{"fileLen":5},"Proxy":{"url":"http://proxy"}})");
    page.init(R"({"Cookie":"c"})");
    // A NameLimit from an earlier init stays when the next one leaves it out; giving only fileLen
    // set the hash to md5, while no NameLimit at all leaves it empty. Proxy, by contrast, is reset
    // by an init without it.
    EXPECT_EQ(page.cfg().m_nameLimit.fileLen, 5);
    EXPECT_EQ(page.cfg().m_nameLimit.hash, "md5");
    EXPECT_TRUE(page.cfg().m_proxyUrl.empty());
}

TEST(DownNatInit, WrongKindsApplyNothingAndSendNothing)
{
    // Each config pairs a valid Cookie with one value of the wrong kind or past what the field can
    // hold, such as 1.5, null, 1e30 or 2^64.
    const char* const configs[] = {
        R"({"Cookie":"c","ThreadBlock":"4"})",
        R"({"Cookie":"c","UrlEncode":"no"})",
        R"({"Cookie":"c","Folder":{}})",
        R"({"Cookie":"c","NameLimit":{"fileLen":"5"}})",
        R"({"Cookie":"c","Proxy":"http://proxy"})",
        R"({"Cookie":"c","security":{"key":[1]}})",
        R"({"Cookie":"c","ThreadBlock":1.5})",
        R"({"Cookie":"c","ThreadBlock":null})",
        R"({"Cookie":"c","ThreadChild":true})",
        R"({"Cookie":"c","ProcSaveTm":"60"})",
        R"({"Cookie":"c","TimeOut":1e30})",
        R"({"Cookie":"c","BlockRetry":true})",
        R"({"Cookie":"c","SpeedLimit":[1]})",
        R"({"Cookie":"c","FilePart":18446744073709551616})",
        R"({"Cookie":"c","NameLimit":{"hashLen":2.5}})",
        R"({"Cookie":"c","NameLimit":5})",
    };
    for (const char* config : configs) {
        SCOPED_TRACE(config);
        Page page;
        page.init(config);
        // No frame and an empty Cookie show that the whole config was refused, its valid keys
        // included.
        EXPECT_TRUE(page.frames.empty());
        EXPECT_TRUE(page.cfg().getCookie().empty());
        EXPECT_EQ(page.cfg().m_nameLimit.fileLen, 0);
    }
}

TEST(DownNatInit, SecurityKeyIsDecodedWithTheDefaultKey)
{
    // Encoded with a default-constructed CryptTool; init must give back the plain text.
    const std::string encrypted = CryptTool().encode("download-key");
    Page page;
    page.init(R"({"security":{"key":")" + encrypted + R"("}})");
    ASSERT_EQ(page.frames.size(), 1u);
    EXPECT_EQ(page.cfg().m_key, "download-key");
}

TEST(DownNat, SetFolderStoresTheChoice)
{
    Page page;
    // The test never creates this path, yet getFolder returns it exactly as given.
    page.nat().setFolder("/data/downloads");
    EXPECT_EQ(page.cfg().getFolder(), "/data/downloads");
}

}  // namespace
