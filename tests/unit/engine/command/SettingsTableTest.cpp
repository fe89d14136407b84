/*
 * Tests engine::SettingsTable, a list of Setting descriptions, each paired with a setter that
 * stores the read value into a Config. apply reads every setting from a parsed JSON object and
 * clamps integers into their bounds. An absent setting either takes its default or leaves the
 * field untouched. When any member has the wrong kind, apply throws before anything is stored.
 * rows() renders each setting's name, kind, default and bounds as text, and dotted names such as
 * "Proxy.url" address members of the object setting listed above them.
 */
#include "engine/command/SettingsTable.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/command/CryptTool.h"
#include "engine/command/JsonTool.h"

namespace {

using engine::Setting;
using engine::SettingValue;

// Each field starts at a value that lets a test tell a field left untouched from one that a setter
// wrote.
struct Config {
    std::string name = "before";
    bool on = false;
    std::int64_t count = -1;
    std::int64_t size = -1;
    int saved = 60;
    std::string proxy = "before";
    std::string limitHash = "before";
    std::string key = "before";
};

const engine::SettingsTable<Config>& table()
{
    // A nullptr setter marks a setting that is still checked but stored nowhere. keptWhenAbsent
    // and WhenAbsent::Keep leave the field as it was when the member is missing.
    // WhenAbsent::Default applies the members' own defaults instead.
    static const engine::SettingsTable<Config> settings{
        {Setting::text("Name", "none"), [](Config& c, const SettingValue& v) { c.name = engine::textOf(v); }},
        {Setting::boolean("On", true), [](Config& c, const SettingValue& v) { c.on = engine::flagOf(v); }},
        {Setting::integer("Count", 3, 1, 10), [](Config& c, const SettingValue& v) { c.count = engine::numberOf(v); }},
        {Setting::leadingInteger("Size", 100, 0, 1000),
         [](Config& c, const SettingValue& v) { c.size = engine::numberOf(v); }},
        {Setting::integer("Saved", 60, 1, 86400).keptWhenAbsent(),
         [](Config& c, const SettingValue& v) { c.saved = engine::intOf(v); }},
        {Setting::text("Unused", ""), nullptr},
        {Setting::object("Proxy", Setting::WhenAbsent::Default), nullptr},
        {Setting::text("Proxy.url", ""), [](Config& c, const SettingValue& v) { c.proxy = engine::textOf(v); }},
        {Setting::object("Limit", Setting::WhenAbsent::Keep), nullptr},
        {Setting::text("Limit.hash", "md5"), [](Config& c, const SettingValue& v) { c.limitHash = engine::textOf(v); }},
        {Setting::filledObject("security", Setting::WhenAbsent::Keep), nullptr},
        {Setting::key("security.key"), [](Config& c, const SettingValue& v) { c.key = engine::textOf(v); }},
    };
    return settings;
}

Config applied(const std::string& text)
{
    Json::Value config;
    EXPECT_TRUE(JsonTool::loadText(text, config)) << text;
    Config c;
    table().apply(config, c);
    return c;
}

TEST(SettingsTable, AbsentSettingsTakeTheirDefaultsOrKeepTheirValues)
{
    // With only an unknown member, every setting is absent. Saved, Limit.hash and security.key are
    // kept as they were, and the rest take their defaults.
    const Config c = applied(R"({"Other":1})");
    EXPECT_EQ(c.name, "none");
    EXPECT_TRUE(c.on);
    EXPECT_EQ(c.count, 3);
    EXPECT_EQ(c.size, 100);
    EXPECT_EQ(c.saved, 60);
    EXPECT_EQ(c.proxy, "");
    EXPECT_EQ(c.limitHash, "before");
    EXPECT_EQ(c.key, "before");
}

// Text settings take numbers and booleans as their text, such as "12.5" and "true". A boolean
// takes a nonzero number as true. Count clamps 0 up to 1 and a huge value down to 10. A
// leadingInteger reads the leading digits of a string: "12abc" gives 12, "abc" gives 0, and "-5"
// ends at 0. A null or empty security key keeps the old value, and a key read decodes CryptTool's
// encoding.
TEST(SettingsTable, ReadsEachKindWithinItsBounds)
{
    struct Case {
        std::string config;
        std::function<std::string(const Config&)> read;
        std::string expected;
    } cases[] = {
        {R"({"Name":"a"})", [](const Config& c) { return c.name; }, "a"},
        {R"({"Name":12.5})", [](const Config& c) { return c.name; }, "12.5"},
        {R"({"Name":true})", [](const Config& c) { return c.name; }, "true"},
        {R"({"On":false})", [](const Config& c) { return std::to_string(c.on); }, "0"},
        {R"({"On":2})", [](const Config& c) { return std::to_string(c.on); }, "1"},
        {R"({"Count":7})", [](const Config& c) { return std::to_string(c.count); }, "7"},
        {R"({"Count":0})", [](const Config& c) { return std::to_string(c.count); }, "1"},
        {R"({"Count":1099511627776})", [](const Config& c) { return std::to_string(c.count); }, "10"},
        {R"({"Size":"12abc"})", [](const Config& c) { return std::to_string(c.size); }, "12"},
        {R"({"Size":"abc"})", [](const Config& c) { return std::to_string(c.size); }, "0"},
        {R"({"Size":5000})", [](const Config& c) { return std::to_string(c.size); }, "1000"},
        {R"({"Size":"-5"})", [](const Config& c) { return std::to_string(c.size); }, "0"},
        {R"({"Saved":0})", [](const Config& c) { return std::to_string(c.saved); }, "1"},
        {R"({"Proxy":{"url":"p"}})", [](const Config& c) { return c.proxy; }, "p"},
        {R"({"Proxy":{}})", [](const Config& c) { return c.proxy; }, ""},
        {R"({"Limit":{}})", [](const Config& c) { return c.limitHash; }, "md5"},
        {R"({"Limit":null})", [](const Config& c) { return c.limitHash; }, "before"},
        {R"({"security":{}})", [](const Config& c) { return c.key; }, "before"},
        {R"({"security":{"key":""}})", [](const Config& c) { return c.key; }, "before"},
        {R"({"security":{"key":")" + CryptTool().encode("k1") + R"("}})", [](const Config& c) { return c.key; }, "k1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        EXPECT_EQ(c.read(applied(c.config)), c.expected);
    }
}

TEST(SettingsTable, AWrongKindAnywhereStoresNothing)
{
    // Each config pairs a valid Name with one wrongly kinded member, or is not an object at all.
    // Name is listed before the bad member, so its unchanged value shows that nothing is stored.
    const char* const configs[] = {
        R"({"Name":"a","Count":"5"})",
        R"({"Name":"a","Count":1.5})",
        R"({"Name":"a","On":"yes"})",
        R"({"Name":"a","Size":{}})",
        R"({"Name":"a","Saved":null})",
        R"({"Name":"a","Unused":[1]})",
        R"({"Name":"a","Proxy":"p"})",
        R"({"Name":"a","security":"k"})",
        R"("text")",
    };
    for (const char* text : configs) {
        SCOPED_TRACE(text);
        Json::Value config;
        ASSERT_TRUE(JsonTool::loadText(text, config));
        Config c;
        EXPECT_ANY_THROW(table().apply(config, c));
        EXPECT_EQ(c.name, "before");
        EXPECT_EQ(c.count, -1);
    }
}

TEST(SettingsTable, RowsNameKindDefaultAndBounds)
{
    // There is one row per table line, including object and dotted settings. Text defaults are
    // quoted, numbers are bare, and Keep shows as "kept". Bounds read as "low to high".
    const std::vector<std::array<std::string, 4>> rows = table().rows();
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0], (std::array<std::string, 4>{"Name", "text", "\"none\"", ""}));
    EXPECT_EQ(rows[2], (std::array<std::string, 4>{"Count", "integer", "3", "1 to 10"}));
    EXPECT_EQ(rows[3], (std::array<std::string, 4>{"Size", "integer in a text", "100", "0 to 1000"}));
    EXPECT_EQ(rows[4], (std::array<std::string, 4>{"Saved", "integer", "kept", "1 to 86400"}));
    EXPECT_EQ(rows[5], (std::array<std::string, 4>{"Unused", "text, not used", "\"\"", ""}));
    EXPECT_EQ(rows[6], (std::array<std::string, 4>{"Proxy", "object", "members' defaults", ""}));
    EXPECT_EQ(rows[8], (std::array<std::string, 4>{"Limit", "object", "kept", ""}));
}

}  // namespace
