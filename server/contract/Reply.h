#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

namespace contract {

// What the server does with a request: answer it, or (planned failures) keep the connection
// open without answering, close it without answering, or reset it (RST) without answering.
struct Reply {
    enum class Delivery { answer, stall, drop, reset };

    // A body sent from a file: `length` bytes from `offset`, announced as `announced` bytes, at
    // most `rate` bytes a second (0: the server's "throttleGet"). A planned failure may announce
    // more than `length` or nothing; the connection then closes after the body. With
    // `resetAfter`, the connection is reset (RST) once that many body bytes went out.
    struct FileSlice {
        std::string path;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::optional<std::uint64_t> announced;
        std::uint64_t rate = 0;
        std::optional<std::uint64_t> resetAfter;
    };

    // An answer with `value` as compact JSON.
    static Reply json(int status, const Json::Value& value);
    // {"msg": message} with `status`.
    static Reply message(int status, const std::string& message);
    // `status` with no body.
    static Reply empty(int status);

    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    Delivery delivery = Delivery::answer;
    // Extra answer headers.
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the body comes from this file instead of `body`.
    std::optional<FileSlice> file;
};

}  // namespace contract
