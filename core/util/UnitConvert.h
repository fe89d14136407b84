#pragma once

#include <string>

// Turns byte counts, durations and ratios into the short texts shown on the page.
class UnitConvert {
public:
    virtual ~UnitConvert() = default;

    // A byte count with two decimals and its unit, e.g. "1.50MB"; 0 gives "0byte".
    static std::string toUnit(const long long& len);

    // Whole seconds (taken as a 32-bit integer) as "hh:mm:ss"; hours may exceed 24,
    // a negative duration gets a leading "-".
    static std::string toTime(long seconds);

    // part / whole as a percentage with two decimals, e.g. "25.00%"; "0%" when either is 0.
    static std::string toRational(double part, double whole);
};
