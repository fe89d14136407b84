// Fuzzes the building of requests: a header list (HttpHeader and the libcurl header lines made
// from it) and a multipart body (WebForm), each driven by a sequence of operations with names,
// values, file names and bytes taken from the input.
//
// Besides the sanitizers, it checks what must hold whatever the names and values are:
// - a header is stored exactly when its name is an HTTP token and its value is not empty and
//   holds no CR, LF or NUL; a refused header leaves the list as it was;
// - every serialised header line and every libcurl header line is one "name: value" line: no
//   value can break a line or start another header;
// - the body holds exactly the bytes of its parts in order, its length is their sum, and a file
//   name cannot end its quoted string or its header line (", CR, LF and NUL percent-encoded).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <boost/shared_array.hpp>
#include <fuzzer/FuzzedDataProvider.h>

#include "core/http/CurlOptions.h"
#include "core/http/HttpContentType.h"
#include "core/http/HttpHeader.h"
#include "core/http/WebForm.h"
#include "core/util/BufferView.h"

namespace {

constexpr std::size_t kMaxText = 64;
constexpr std::size_t kMaxBytes = 512;

[[noreturn]] void fail(const char* what)
{
    __builtin_fprintf(stderr, "invariant broken: %s\n", what);
    __builtin_trap();
}

void check(bool holds, const char* what)
{
    if (!holds)
        fail(what);
}

bool isTokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

bool isToken(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), isTokenChar);
}

bool isStorable(const std::string& name, const std::string& value)
{
    return isToken(name) && !value.empty() && value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The header list, stored or left as it was, then checked line by line as sent.
void checkAdded(const HttpHeader& header, const std::map<std::string, std::string>& before, const std::string& name,
                const std::string& value)
{
    std::map<std::string, std::string> expected = before;
    if (isStorable(name, value))
        expected[name] = value;
    check(header.getParams() == expected, "a header was stored against its rules, or a refused one changed the list");
}

void checkLines(const HttpHeader& header)
{
    std::string expected;
    for (const auto& [name, value] : header.getParams()) {
        check(isStorable(name, value), "the list holds a header that breaks its line");
        expected += name + ": " + value + "\r\n";
    }
    check(header.toString() == expected, "the serialised header list is not one line per header");

    const CurlHeaderList lines = CurlOptions::requestHeaders(&header);
    check(lines != nullptr, "no libcurl header lines");
    auto param = header.getParams().begin();
    const curl_slist* line = lines.get();
    for (; line && param != header.getParams().end(); line = line->next, ++param)
        check(line->data == param->first + ": " + param->second, "a libcurl header line differs from its header");
    check(param == header.getParams().end() && line && std::string(line->data) == "Expect: " && !line->next,
          "the libcurl header lines are not the headers and the empty Expect line");
}

void fuzzHeader(FuzzedDataProvider& input)
{
    HttpHeader header;
    while (input.remaining_bytes() > 0) {
        const auto before = header.getParams();
        const std::string name = input.ConsumeRandomLengthString(kMaxText);
        switch (input.ConsumeIntegralInRange(0, 5)) {
        case 0: {
            const std::string value = input.ConsumeRandomLengthString(kMaxText);
            header.addParam(name, value);
            checkAdded(header, before, name, value);
            break;
        }
        case 1: {
            const auto value = input.ConsumeIntegral<long long>();
            header.addParam(name, value);
            checkAdded(header, before, name, std::to_string(value));
            break;
        }
        case 2:
            header.delParam(name);
            check(header.getParams().count(name) == 0, "a deleted header is still there");
            break;
        case 3:
            header.setCookie(name);
            checkAdded(header, before, "Cookie", name);
            break;
        case 4: {
            const auto first = input.ConsumeIntegral<long long>();
            const auto last = input.ConsumeIntegral<long long>();
            header.setRange(first, last);
            checkAdded(header, before, "Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
            break;
        }
        default: {
            const auto length = input.ConsumeIntegral<long>();
            header.setContentLength(length);
            checkAdded(header, before, "Content-Length", std::to_string(length));
            break;
        }
        }
        checkLines(header);
    }
}

// The file name as it must appear inside its quoted string.
std::string quoted(const std::string& fileName)
{
    std::string out;
    for (char c : fileName) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\0')
            out += "%00";
        else
            out += c;
    }
    return out;
}

std::string filePart(const std::string& frontier, const std::string& field, const std::string& fileName,
                     const std::string& type, const std::string& bytes)
{
    check(type.find_first_of("\r\n") == std::string::npos, "a content type breaks its line");
    return "--" + frontier + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" +
           quoted(fileName) + "\"\r\nContent-Type: " + type + "\r\nContent-Transfer-Encoding: binary\r\n\r\n" + bytes +
           "\r\n";
}

boost::shared_array<char> copyOf(const std::string& bytes)
{
    boost::shared_array<char> data(new char[std::max<std::size_t>(bytes.size(), 1)]);
    std::memcpy(data.get(), bytes.data(), bytes.size());
    return data;
}

void checkBody(WebForm& form, const std::string& expected)
{
    check(form.getLength() == static_cast<long>(expected.size()), "the body length is not the sum of its parts");
    check(expected.empty() || std::memcmp(form.getData(), expected.data(), expected.size()) == 0,
          "the body is not its parts in order");
}

void fuzzForm(FuzzedDataProvider& input)
{
    static const HttpContentType types;
    WebForm form;
    std::string frontier = HttpHeader::m_boundary();
    std::string expected;
    while (input.remaining_bytes() > 0) {
        const std::string name = input.ConsumeRandomLengthString(kMaxText);
        switch (input.ConsumeIntegralInRange(0, 7)) {
        case 0: {
            const std::string value = input.ConsumeRandomLengthString(kMaxBytes);
            form.addField(name, value);
            expected += "--" + frontier + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
                        "\r\n";
            break;
        }
        case 1: {
            const auto value = input.ConsumeIntegral<long long>();
            form.addField(name, value);
            expected += "--" + frontier + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                        std::to_string(value) + "\r\n";
            break;
        }
        case 2: {
            const std::string fileName = input.ConsumeRandomLengthString(kMaxText);
            const std::string bytes = input.ConsumeRandomLengthString(kMaxBytes);
            // Only the first `len` bytes of the array are sent.
            const std::string tail = input.ConsumeRandomLengthString(8);
            form.addFile(fileName, copyOf(bytes + tail), static_cast<int>(bytes.size()), name);
            expected += filePart(frontier, name, fileName, "application/octet-stream", bytes);
            break;
        }
        case 3: {
            const std::string fileName = input.ConsumeRandomLengthString(kMaxText);
            const std::string bytes = input.ConsumeRandomLengthString(kMaxBytes);
            form.addFile(fileName, std::make_shared<BufferView<char>>(copyOf(bytes), bytes.size()), name);
            expected += filePart(frontier, name, fileName, "application/octet-stream", bytes);
            break;
        }
        case 4: {
            const std::string fileName = input.ConsumeRandomLengthString(kMaxText);
            const std::string bytes = input.ConsumeRandomLengthString(kMaxBytes);
            form.addFile(fileName, bytes.data(), static_cast<long>(bytes.size()), name);
            expected += filePart(frontier, name, fileName, types.getType(HttpContentType::extensionOf(fileName)), bytes);
            break;
        }
        case 5:
            form.addEnd();
            expected += "--" + frontier + "--\r\n";
            break;
        case 6:
            form.setFrontier(name);
            frontier = name;
            break;
        default:
            form.clear();
            expected.clear();
            break;
        }
        checkBody(form, expected);
    }
}

}  // namespace

// A refused header is logged on std::cerr; millions of such lines would drown the fuzzer's own.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::cerr.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
        fuzzHeader(input);
    else
        fuzzForm(input);
    return 0;
}
