#pragma once

#include <cstdint>
#include <string>

namespace Vantor {
namespace IO {

// Whole-file helpers.
class File {
public:
    File() = delete;

    static std::int64_t file_size(const std::string& s);
    // Creates or truncates the file and writes the bytes; always true (callers that must know
    // check the file afterwards).
    static bool WriteAll(const char* path, const std::string& data);
};

}  // namespace IO
}  // namespace Vantor
