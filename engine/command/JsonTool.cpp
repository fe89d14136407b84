/*
 * Thin wrappers over jsoncpp for reading numbers, loading JSON from a regular file or a text, and
 * writing compact text. loadFile opens through RegularFile, reads the whole file into memory and
 * parses it, reporting every failure as false.
 */
#include "engine/command/JsonTool.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "core/io/RegularFile.h"
#include "core/util/LogText.h"

namespace {

// The integral value of a number when it fits the range of T, else 0.
template <typename T>
T integralNumber(const Json::Value& v, bool fits)
{
    // Any non-number, or a number outside T's range, gives 0 instead of letting asInt64 throw.
    if (!v.isNumeric() || !fits) return 0;
    return static_cast<T>(v.asInt64());
}

}  // namespace

std::int64_t JsonTool::toInt64(const Json::Value& v)
{
    // strtoll reads the leading digits and stops at the first other character, so "12abc" gives 12
    // and "abc" gives 0.
    if (v.isString()) return std::strtoll(v.asCString(), nullptr, 10);
    return integralNumber<std::int64_t>(v, v.isInt64());
}

// Opened as a regular file only: a FIFO at the path would block the reading thread.
bool JsonTool::loadFile(const std::string& path, Json::Value& root)
{
    const int fd = Vantor::IO::RegularFile::open(path, O_RDONLY);
    if (fd == -1) return false;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(::fdopen(fd, "rb"), &std::fclose);
    // fdopen failed, so no FILE owns the descriptor and it is closed here; once fdopen succeeds,
    // fclose closes it.
    if (!in) {
        ::close(fd);
        return false;
    }
    try {
        std::string text;
        char chunk[65536];
        // Reads in 64 KiB chunks until fread returns 0; the ferror check then tells a read error
        // apart from the end of the file.
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;) text.append(chunk, n);
        return !std::ferror(in.get()) && Json::Reader().parse(text, root);
    } catch (const std::exception& e) {
        std::cout << LogText::clip(e.what()) << std::endl;
        return false;
    }
}

bool JsonTool::loadText(const std::string& text, Json::Value& root)
{
    if (text.empty()) return false;
    return Json::Reader().parse(text, root);
}

std::string JsonTool::toString(const Json::Value& v)
{
    return Json::FastWriter().write(v);
}

std::string JsonTool::toString(const std::map<std::string, std::string>& values)
{
    Json::Value object(Json::objectValue);
    // The map's keys are unique, so each becomes exactly one member.
    for (const auto& [name, value] : values) object[name] = value;
    return toString(object);
}
