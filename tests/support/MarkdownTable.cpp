/*
 * Reads a table out of a Markdown file. markdownTable skips to the exact heading line, then to the
 * first line starting with '|'. It drops that table's first two lines and splits each further '|'
 * line into cells trimmed of spaces, stopping at a line not starting with '|' or at the file's
 * end.
 */
#include "tests/support/MarkdownTable.h"

#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    // Only spaces are trimmed: "  x " gives "x", and a cell of all spaces gives an empty string.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The cells of "| a | b |".
std::vector<std::string> cells(const std::string& line)
{
    std::vector<std::string> row;
    // Starting after the leading bar, "| a | b |" gives "a" and "b"; text after the last bar is
    // dropped.
    std::size_t start = 1;
    for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
        row.push_back(trimmed(line.substr(start, bar - start)));
    return row;
}

}  // namespace

std::vector<std::vector<std::string>> markdownTable(const std::string& path, const std::string& heading)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::string line;
    while (std::getline(in, line) && line != heading) {
    }
    if (!in) throw std::runtime_error("no heading " + heading + " in " + path);
    while (std::getline(in, line) && line.rfind('|', 0) != 0) {
    }
    std::vector<std::vector<std::string>> rows;
    for (int header = 2; in && line.rfind('|', 0) == 0; std::getline(in, line)) {
        if (header > 0) --header;
        else rows.push_back(cells(line));
    }
    return rows;
}

}  // namespace testsupport
