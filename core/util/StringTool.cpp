#include "core/util/StringTool.h"

#include <boost/algorithm/string/erase.hpp>

namespace {

// Deleted one after the other, in this order: a pair brought together by an earlier deletion
// (e.g. a backslash and an 'r' around a blank) is caught by a later step.
const char* const kDeleted[] = {" ", "<", ">", "?", "\xEF\xBC\x9F", "|", "~", "$", " ", "\\r", "\\n"};

}  // namespace

std::string StringTool::formatPath(const std::string& text)
{
    std::string cleaned = text;
    for (const char* sequence : kDeleted) boost::algorithm::erase_all(cleaned, sequence);
    return cleaned;
}
