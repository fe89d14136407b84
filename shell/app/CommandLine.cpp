/*
 * Parses argc/argv once, in the constructor: the first argument alone gives the masked copy for
 * the log and the port, then every argument, the first included, is matched against the four
 * option prefixes. Numeric option values go through numberWithin. Each rejected value is kept as
 * message text rather than raised as an error, so the caller can log it and go on with the default
 * or an earlier value. A later occurrence of an option overrides an earlier one, while
 * --allow-origin= values accumulate.
 */
#include "shell/app/CommandLine.h"

#include <limits>
#include <optional>
#include <regex>
#include <stdexcept>

namespace {

const std::string kKeyOption = "--key=";
const std::string kOriginOption = "--allow-origin=";
const std::string kStallOption = "--stall-seconds=";
const std::string kMaxStagesOption = "--max-stages=";
// Capped at int's maximum so the cast in readMaxStages never narrows.
constexpr long long kMostStages = std::numeric_limits<int>::max();
constexpr long long kHighestPort = 65535;
constexpr int kLongestStall = 86400;

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The value when it is all decimal digits and within [lowest, highest]; nothing otherwise.
std::optional<long long> numberWithin(const std::string& value, long long lowest, long long highest)
{
    // At most 18 digits keeps the number below 10^18, under long long's maximum, so stoll cannot
    // throw; a sign, blank or "+" fails the digit test.
    const bool digits = !value.empty() && value.size() <= 18 && value.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return std::nullopt;
    const long long number = std::stoll(value);
    if (number < lowest || number > highest) return std::nullopt;
    return number;
}

}  // namespace

CommandLine::CommandLine(int argc, const char* const* argv, int defaultPort) : m_port(defaultPort)
{
    m_hasArgument = argc > 1;
    if (m_hasArgument) {
        const std::string first = argv[1];
        // Masked before anything is logged; a key option in the first argument still takes effect
        // through readOption below.
        m_maskedArgument = maskKey(first);
        readPort(first, defaultPort);
    }
    for (int i = 1; i < argc; ++i) readOption(argv[i]);
}

void CommandLine::readPort(const std::string& argument, int defaultPort)
{
    // regex_search takes the first match anywhere, so "app?port=9100&x=1" gives 9100, while
    // "port=" with no digits leaves the default.
    static const std::regex pattern("port=(\\d+)");
    std::smatch match;
    if (!std::regex_search(argument, match, pattern)) return;
    const std::string digits = match[1].str();
    long long value = 0;
    // \d+ has no length limit, so "port=99999999999999999999" makes stoll throw out_of_range; the
    // default port stays.
    try {
        value = std::stoll(digits);
    } catch (const std::out_of_range&) {
        m_portProblem = "port " + digits + " is too long for a number: using the default port " +
                        std::to_string(defaultPort);
        return;
    }
    if (value < 1 || value > kHighestPort) {
        m_portProblem = "port " + digits + " is outside 1..65535: using the default port " +
                        std::to_string(defaultPort);
        return;
    }
    m_port = static_cast<int>(value);
}

void CommandLine::readOption(const std::string& argument)
{
    if (startsWith(argument, kKeyOption)) {
        const std::string value = argument.substr(kKeyOption.size());
        // An empty --key= is ignored, leaving an earlier value or none.
        if (!value.empty()) m_key = value;
    } else if (startsWith(argument, kOriginOption)) {
        addOrigins(argument.substr(kOriginOption.size()));
    } else if (startsWith(argument, kStallOption)) {
        readStallSeconds(argument.substr(kStallOption.size()));
    } else if (startsWith(argument, kMaxStagesOption)) {
        readMaxStages(argument.substr(kMaxStagesOption.size()));
    }
}

void CommandLine::readStallSeconds(const std::string& value)
{
    // A usable value clears an earlier complaint; an unusable one after it sets a complaint but
    // keeps the earlier value.
    if (const auto seconds = numberWithin(value, 1, kLongestStall)) {
        m_stallSeconds = static_cast<int>(*seconds);
        m_stallProblem.clear();
        return;
    }
    m_stallProblem = kStallOption + value + " is not a number of seconds in 1.." + std::to_string(kLongestStall) +
                     ": not used";
}

void CommandLine::readMaxStages(const std::string& value)
{
    if (const auto stages = numberWithin(value, 1, kMostStages)) {
        m_maxStages = static_cast<int>(*stages);
        m_maxStagesProblem.clear();
        return;
    }
    // The message names the limit in force: the default, or an earlier usable value.
    m_maxStagesProblem = kMaxStagesOption + value + " is not a number in 1.." + std::to_string(kMostStages) +
                         ": at most " + std::to_string(m_maxStages) + " stages run at once";
}

void CommandLine::addOrigins(const std::string& list)
{
    std::string::size_type start = 0;
    // The <= lets the piece after a trailing comma, or an empty list, be read and skipped: "a,
    // ,b," yields "a" and "b", and start ends at 7, one past the size.
    while (start <= list.size()) {
        const auto comma = list.find(',', start);
        const auto end = comma == std::string::npos ? list.size() : comma;
        // Only spaces and tabs are trimmed.
        const std::string origin = trimmed(list.substr(start, end - start));
        if (!origin.empty()) m_allowedOrigins.push_back(origin);
        start = end + 1;
    }
}

std::string CommandLine::maskKey(const std::string& argument)
{
    // The whole value when the argument is the option itself (a key may hold blanks), else each
    // --key= word inside the argument.
    if (startsWith(argument, kKeyOption)) return kKeyOption + "***";
    // \S* masks up to the next whitespace, so "x --key=abc y" becomes "x --key=*** y".
    static const std::regex keyWord("--key=\\S*");
    return std::regex_replace(argument, keyWord, kKeyOption + "***");
}
