#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The body rows of the first table after the line `heading` of the Markdown file at `path`, each
// cell trimmed (the header row and its rule left out); throws when the file or the heading is missing.
std::vector<std::vector<std::string>> markdownTable(const std::string& path, const std::string& heading);

}  // namespace testsupport
