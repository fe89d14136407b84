/*
 * Static helpers for whole files: a size query through boost::filesystem and a one-shot write
 * through stdio.
 */
#include "core/io/File.h"

#include <cstdio>

#include <boost/filesystem.hpp>

namespace Vantor {
namespace IO {

std::int64_t File::file_size(const std::string& s)
{
    return static_cast<std::int64_t>(boost::filesystem::file_size(s));
}

bool File::WriteAll(const char* path, const std::string& data)
{
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return true;
    std::fwrite(data.data(), 1, data.size(), out);
    std::fclose(out);
    return true;
}

}  // namespace IO
}  // namespace Vantor
