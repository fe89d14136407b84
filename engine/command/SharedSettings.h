#pragma once

#include <vector>

#include "engine/command/Setting.h"
#include "engine/command/SettingsTable.h"

namespace engine {

// The "init" settings both programs read alike, for a `Config` with the members they go to.

// The most threads, or blocks in flight, a count setting allows.
constexpr int kMaxThreads = 10;

// "ThreadBlock": how many blocks of one file move at once, 1..kMaxThreads; each program has its
// own default.
template <typename Config>
typename SettingsTable<Config>::Entry threadBlockSetting(int byDefault)
{
    return {Setting::integer("ThreadBlock", byDefault, 1, kMaxThreads),
            [](Config& c, const SettingValue& v) { c.m_threadBlock = intOf(v); }};
}

// "Proxy.url" and "Proxy.pwd": the proxy inside the "Proxy" object (whose row each program
// declares, since they keep or reset it differently when it is absent).
template <typename Config>
std::vector<typename SettingsTable<Config>::Entry> proxySettings()
{
    return {
        {Setting::text("Proxy.url", ""), [](Config& c, const SettingValue& v) { c.m_proxyUrl = textOf(v); }},
        {Setting::text("Proxy.pwd", ""), [](Config& c, const SettingValue& v) { c.m_proxyPwd = textOf(v); }},
    };
}

// The "security" object, kept when absent: encryption, request tokens and the connection's key.
template <typename Config>
std::vector<typename SettingsTable<Config>::Entry> securitySettings()
{
    return {
        {Setting::filledObject("security", Setting::WhenAbsent::Keep), nullptr},
        {Setting::boolean("security.encrypt", false),
         [](Config& c, const SettingValue& v) { c.security.encrypt = flagOf(v); }},
        {Setting::boolean("security.token", false), [](Config& c, const SettingValue& v) { c.security.token = flagOf(v); }},
        {Setting::key("security.key"), [](Config& c, const SettingValue& v) { c.m_key = textOf(v); }},
    };
}

}  // namespace engine
