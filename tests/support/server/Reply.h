#pragma once

#include <string>

#include <json/json.h>

namespace testserver {

// What the server does with a request: answer it, or (planned failures) keep the connection
// open without answering, or close it without answering.
struct Reply {
    enum class Delivery { answer, stall, drop };

    // An answer with `value` as compact JSON.
    static Reply json(int status, const Json::Value& value);
    // {"msg": message} with `status`.
    static Reply message(int status, const std::string& message);

    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    Delivery delivery = Delivery::answer;
};

}  // namespace testserver
