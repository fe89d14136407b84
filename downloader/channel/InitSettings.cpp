#include "downloader/channel/InitSettings.h"

#include <filesystem>
#include <iostream>
#include <limits>
#include <system_error>

#include <QStandardPaths>

#include "core/http/RetryPolicy.h"
#include "engine/command/SharedSettings.h"
#include "core/io/ChosenFolder.h"
#include "core/util/LogText.h"

namespace brannix {

namespace {

using engine::Setting;
using engine::SettingValue;
using engine::flagOf;
using engine::intOf;
using engine::textOf;

using engine::kMaxThreads;
const int kMaxThreadCount = 5;
const int kMinQueries = 3;
const int kMaxQueries = 20;
const int kMaxSaveSeconds = 86400;
const int kMaxTimeoutSeconds = 86400;
// A name part longer than a file system allows cannot be created anyway.
const int kMaxNameLength = 255;
// The longest digest text (MD5, 32 hex digits).
const int kMaxHashLength = 32;
const int kIntMin = std::numeric_limits<int>::min();
const int kIntMax = std::numeric_limits<int>::max();

// The folder the page chose; when it is empty or missing, the user's download folder, made when
// missing. Never a shared one such as /tmp, where other users could plant links or read the files:
// when the user's download folder is writable by others or not theirs there is none, and items
// without a folder of their own fail with 7.
std::string downloadFolder(const std::string& chosen)
{
    std::error_code ignored;
    if (!chosen.empty() && std::filesystem::exists(chosen, ignored)) return chosen;
    const std::string own = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
    if (!own.empty()) std::filesystem::create_directories(own, ignored);
    if (Vantor::IO::ChosenFolder::onlyUserWrites(own)) return own;
    std::cerr << "no download folder: " << LogText::clip(own) << " is missing, another user's or writable by others"
              << std::endl;
    return std::string();
}

}  // namespace

// Every "init" applies: an absent setting takes its default, except those marked "kept". The
// "security" settings are stored only; the downloader does not act on them.
const engine::SettingsTable<AppConfig>& InitSettings::table()
{
    static const engine::SettingsTable<AppConfig> settings = engine::SettingsTable<AppConfig>{
        {Setting::text("Folder", ""), [](AppConfig& c, const SettingValue& v) { c.setFolder(downloadFolder(textOf(v))); }},
        {Setting::text("Cookie", ""), [](AppConfig& c, const SettingValue& v) { c.setCookie(textOf(v)); }},
        {Setting::integer("ThreadCount", 1, 1, kMaxThreadCount),
         [](AppConfig& c, const SettingValue& v) { c.setThreadCount(intOf(v)); }},
        engine::threadBlockSetting<AppConfig>(3),
        {Setting::integer("ThreadChild", 3, 1, kMaxThreads),
         [](AppConfig& c, const SettingValue& v) { c.m_threadChild = intOf(v); }},
        {Setting::integer("ThreadQuery", 3, kMinQueries, kMaxQueries),
         [](AppConfig& c, const SettingValue& v) { c.m_threadQuery = intOf(v); }},
        // Out of range reads as the nearest int, which the block size check then replaces.
        {Setting::integer("FilePart", BlockSize::kDefault, kIntMin, kIntMax),
         [](AppConfig& c, const SettingValue& v) { c.setFilePart(intOf(v)); }},
        {Setting::text("UrlDown", ""), [](AppConfig& c, const SettingValue& v) { c.m_urlDown = textOf(v); }},
        {Setting::integer("ProcSaveTm", 60, 1, kMaxSaveSeconds).keptWhenAbsent(),
         [](AppConfig& c, const SettingValue& v) { c.m_tmSaveProc = intOf(v); }},
        {Setting::boolean("UrlEncode", true), [](AppConfig& c, const SettingValue& v) { c.m_urlEncode = flagOf(v); }},
        {Setting::boolean("IgoChildErr", false),
         [](AppConfig& c, const SettingValue& v) { c.m_igoChildErr = flagOf(v); }},
        {Setting::integer("SpeedLimit", 0, 0, kIntMax),
         [](AppConfig& c, const SettingValue& v) { c.m_speedLimit = intOf(v); }},
        {Setting::integer("TimeOut", 5, 0, kMaxTimeoutSeconds),
         [](AppConfig& c, const SettingValue& v) { c.m_timeout = intOf(v); }},
        {Setting::integer("BlockRetry", 0, 0, RetryPolicy::kMaxRetries),
         [](AppConfig& c, const SettingValue& v) { c.m_blockRetry = intOf(v); }},
        {Setting::boolean("BlockAhead", false), [](AppConfig& c, const SettingValue& v) { c.m_blockAhead = flagOf(v); }},
        {Setting::object("NameLimit", Setting::WhenAbsent::Keep), nullptr},
        {Setting::integer("NameLimit.fileLen", 0, 0, kMaxNameLength),
         [](AppConfig& c, const SettingValue& v) { c.m_nameLimit.fileLen = intOf(v); }},
        {Setting::integer("NameLimit.folderLen", 0, 0, kMaxNameLength),
         [](AppConfig& c, const SettingValue& v) { c.m_nameLimit.folderLen = intOf(v); }},
        {Setting::text("NameLimit.hash", "md5"),
         [](AppConfig& c, const SettingValue& v) { c.m_nameLimit.hash = textOf(v); }},
        {Setting::integer("NameLimit.hashLen", 4, 0, kMaxHashLength),
         [](AppConfig& c, const SettingValue& v) { c.m_nameLimit.hashLen = intOf(v); }},
        {Setting::object("CfgFile", Setting::WhenAbsent::Keep), nullptr},
        {Setting::text("CfgFile.gen", "crc"), [](AppConfig& c, const SettingValue& v) { c.m_cfgFileGen = textOf(v); }},
        {Setting::object("Proxy", Setting::WhenAbsent::Default), nullptr},
    }.with(engine::proxySettings<AppConfig>()).with(engine::securitySettings<AppConfig>());
    return settings;
}

}  // namespace brannix
