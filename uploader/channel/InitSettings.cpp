/*
 * Builds, on its first call, the one table of "init" settings for the uploader. Each row pairs a
 * setting's name, kind, default and bounds with a setter that stores the read value into an
 * AppConfig. A row with no setter is still read and checked but stores nothing. The shared proxy
 * and security rows are appended after the uploader's own rows. The table is a function-local
 * static, so every later call returns the same constant object.
 */
#include "uploader/channel/InitSettings.h"

#include <cstdint>
#include <limits>

#include "core/http/RetryPolicy.h"
#include "engine/command/SharedSettings.h"

namespace quorel {

namespace {

using engine::Setting;
using engine::SettingValue;
using engine::flagOf;
using engine::kMaxThreads;
using engine::intOf;
using engine::numberOf;
using engine::textOf;

// Highest 64-bit value: with a lower bound of 0, a row using it accepts any non-negative size.
constexpr std::int64_t kNoMax = std::numeric_limits<std::int64_t>::max();
// kIntMin and kIntMax together span all of int, so the "RangeSize" row never refuses a value for
// being out of range.
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();
// Highest "ProcSaveTm" accepted, in seconds; the row's lowest is 1 and its default is 60.
const int kMaxSaveSeconds = 86400;

}  // namespace

// Limits are never negative: 0 already means none. The "Proxy" object, when sent, replaces
// "ProxyUrl" and "ProxyPwd".
const engine::SettingsTable<AppConfig>& InitSettings::table()
{
    // Rows keep their listed order, and with() adds the shared tables' rows after them. FilesLimit
    // and FileSizeLimit go through setters or direct fields of AppConfig. "EncodeType" and "Proxy"
    // carry nullptr, so they are checked but leave AppConfig untouched here. Md5Thread and
    // FolderThread are bounded by the engine's kMaxThreads, and BlockRetry by RetryPolicy's
    // kMaxRetries.
    static const engine::SettingsTable<AppConfig> settings = engine::SettingsTable<AppConfig>{
        {Setting::text("FileFilter", "*"), [](AppConfig& c, const SettingValue& v) { c.setFilter(textOf(v)); }},
        {Setting::leadingInteger("FilesLimit", 0, 0, kIntMax),
         [](AppConfig& c, const SettingValue& v) { c.m_filesLimit = intOf(v); }},
        {Setting::leadingInteger("FileSizeLimit", 21474836480LL, 0, kNoMax),
         [](AppConfig& c, const SettingValue& v) { c.setSizeLmtCustom(numberOf(v)); }},
        {Setting::integer("FdChildLimit", 0, 0, kIntMax),
         [](AppConfig& c, const SettingValue& v) { c.m_fdChildLimit = intOf(v); }},
        {Setting::integer("FdSizeLimit", 0, 0, kNoMax),
         [](AppConfig& c, const SettingValue& v) { c.m_fdSizeLimit = numberOf(v); }},
        {Setting::text("Authenticate", ""), [](AppConfig& c, const SettingValue& v) { c.setAuthType(textOf(v)); }},
        {Setting::text("AuthName", ""), [](AppConfig& c, const SettingValue& v) { c.setAuthName(textOf(v)); }},
        {Setting::text("AuthPass", ""), [](AppConfig& c, const SettingValue& v) { c.setAuthPass(textOf(v)); }},
        {Setting::text("CryptoType", "md5"), [](AppConfig& c, const SettingValue& v) { c.setCrypto(textOf(v)); }},
        // Out of range reads as the nearest int, which the block size check then replaces.
        {Setting::leadingInteger("RangeSize", 1048576, kIntMin, kIntMax),
         [](AppConfig& c, const SettingValue& v) { c.setRangeSize(intOf(v)); }},
        {Setting::text("Cookie", ""), [](AppConfig& c, const SettingValue& v) { c.setCookie(textOf(v)); }},
        {Setting::text("UrlPost", ""), [](AppConfig& c, const SettingValue& v) { c.setUrl(textOf(v)); }},
        // The page sends it; nothing uses it, but a value of a wrong kind still refuses the "init".
        {Setting::text("EncodeType", "utf-8"), nullptr},
        {Setting::integer("Md5Thread", 3, 1, kMaxThreads),
         [](AppConfig& c, const SettingValue& v) { c.m_md5Thread = intOf(v); }},
        {Setting::integer("FolderThread", 3, 1, kMaxThreads),
         [](AppConfig& c, const SettingValue& v) { c.m_fdThread = intOf(v); }},
        {Setting::boolean("BlockMd5", false), [](AppConfig& c, const SettingValue& v) { c.m_blockMd5 = flagOf(v); }},
        {Setting::boolean("KeepAlive", false), [](AppConfig& c, const SettingValue& v) { c.m_keepAlive = flagOf(v); }},
        {Setting::integer("BlockRetry", 0, 0, RetryPolicy::kMaxRetries),
         [](AppConfig& c, const SettingValue& v) { c.m_blockRetry = intOf(v); }},
        engine::threadBlockSetting<AppConfig>(1),
        {Setting::integer("ProcSaveTm", 60, 1, kMaxSaveSeconds),
         [](AppConfig& c, const SettingValue& v) { c.m_tmSaveProc = intOf(v); }},
        {Setting::text("ProxyUrl", ""), [](AppConfig& c, const SettingValue& v) { c.m_proxyUrl = textOf(v); }},
        {Setting::text("ProxyPwd", ""), [](AppConfig& c, const SettingValue& v) { c.m_proxyPwd = textOf(v); }},
        {Setting::object("Proxy", Setting::WhenAbsent::Keep), nullptr},
    }.with(engine::proxySettings<AppConfig>()).with(engine::securitySettings<AppConfig>());
    // The table is declared const, so every caller shares it unchanged once it has been built.
    return settings;
}

}  // namespace quorel
