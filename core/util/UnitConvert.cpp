/*
 * Formats byte counts, durations and percentages as short texts: sizes are scaled by powers of
 * 1024 to the largest fitting unit and printed with two decimals, and times are split into hours,
 * minutes and seconds.
 */
#include "core/util/UnitConvert.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <boost/algorithm/string/trim.hpp>

namespace {

const char* const kUnits[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
constexpr int kLastUnit = sizeof(kUnits) / sizeof(kUnits[0]) - 1;

// printf "%-5.2f", stripped of the padding.
std::string formatTwoDecimals(double value)
{
    char text[64];
    // The width of 5 pads short values with trailing spaces, e.g. "1.50 ", which the trim then
    // removes.
    std::snprintf(text, sizeof(text), "%-5.2f", value);
    return boost::algorithm::trim_copy(std::string(text));
}

// floor(ln(len) / ln(1024)); counts below 1024 (and negative ones) use the byte unit.
int unitIndex(long long len)
{
    if (len <= 0)
        return 0;
    // Example: 1536 gives ln(1536)/ln(1024) ≈ 1.06, floored to 1, so toUnit divides by 1024 and
    // prints "1.50KB".
    const double index = std::floor(std::log(static_cast<double>(len)) / std::log(1024.0));
    if (index < 1)
        return 0;
    return index > kLastUnit ? kLastUnit : static_cast<int>(index);
}

}  // namespace

std::string UnitConvert::toUnit(const long long& len)
{
    if (len == 0)
        return "0byte";
    const int index = unitIndex(len);
    const double value = static_cast<double>(len) / std::pow(1024.0, index);
    return formatTwoDecimals(value) + kUnits[index];
}

std::string UnitConvert::toTime(long seconds)
{
    const std::int64_t total = static_cast<std::int32_t>(seconds);
    const std::int64_t magnitude = std::llabs(total);
    char text[32];
    // Example: 3725 seconds gives "01:02:05"; -65 gives "-00:01:05", with the sign printed once
    // before the magnitude.
    std::snprintf(text, sizeof(text), "%s%02lld:%02lld:%02lld", total < 0 ? "-" : "",
                  static_cast<long long>(magnitude / 3600), static_cast<long long>(magnitude / 60 % 60),
                  static_cast<long long>(magnitude % 60));
    return text;
}

std::string UnitConvert::toRational(double part, double whole)
{
    // Either zero returns early, so the division below never divides by zero.
    if (part == 0 || whole == 0)
        return "0%";
    return formatTwoDecimals(part / whole * 100) + "%";
}
