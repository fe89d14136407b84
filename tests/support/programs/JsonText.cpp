/*
 * Thin jsoncpp helpers for the tests: parsing that turns any syntax error into a null value,
 * one-line writing, and objects built from name and value pairs.
 */
#include "tests/support/programs/JsonText.h"

#include <memory>

namespace testsupport {

Json::Value parseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // The parser's error text is dropped; callers only see the null value.
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        return Json::Value();
    return value;
}

std::string jsonText(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
    Json::Value value(Json::objectValue);
    // A repeated name keeps its last value.
    for (const auto& [name, member] : members)
        value[name] = member;
    return value;
}

}  // namespace testsupport
