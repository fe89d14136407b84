#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include <json/json.h>

namespace testsupport {

// Parses a JSON text; a null value when it is not JSON.
Json::Value parseJson(const std::string& text);
// Compact JSON text.
std::string jsonText(const Json::Value& value);
// A JSON object of these members.
Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members);

}  // namespace testsupport
