#include <string>

#include <gtest/gtest.h>

#include "core/util/UnitConvert.h"

namespace {

struct UnitCase {
    long long len;
    const char* text;
};

TEST(UnitConvertTest, ByteCountsTakeTheLargestUnitAtLeastOne)
{
    const UnitCase cases[] = {
        {0, "0byte"},
        {1, "1.00bytes"},
        {1023, "1023.00bytes"},
        {1024, "1.00KB"},
        {1536, "1.50KB"},
        {1572864, "1.50MB"},
        {1048575, "1024.00KB"},
        {1048576, "1.00MB"},
        {1073741824LL, "1.00GB"},
        {1099511627776LL, "1.00TB"},
        {1099511627776LL * 1024, "1.00PB"},
        {-5, "-5.00bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnitConvert::toUnit(c.len), c.text) << c.len;
    }
}

struct TimeCase {
    long seconds;
    const char* text;
};

TEST(UnitConvertTest, DurationsAsHoursMinutesSeconds)
{
    const TimeCase cases[] = {
        {0, "00:00:00"},
        {5, "00:00:05"},
        {59, "00:00:59"},
        {60, "00:01:00"},
        {3661, "01:01:01"},
        {86400, "24:00:00"},
        {100000, "27:46:40"},
        {-5, "-00:00:05"},
        {-3661, "-01:01:01"},
        {2147483647L, "596523:14:07"},
        {-2147483647L - 1, "-596523:14:08"},
        {(1L << 32) + 5, "00:00:05"},  // only the low 32 bits count
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnitConvert::toTime(c.seconds), c.text) << c.seconds;
}

struct RationalCase {
    double part;
    double whole;
    const char* text;
};

TEST(UnitConvertTest, PercentagesWithTwoDecimals)
{
    const RationalCase cases[] = {
        {0, 5, "0%"},
        {5, 0, "0%"},
        {0, 0, "0%"},
        {250, 1000, "25.00%"},
        {1, 3, "33.33%"},
        {2, 3, "66.67%"},
        {1000, 1000, "100.00%"},
        {3, 2, "150.00%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnitConvert::toRational(c.part, c.whole), c.text) << c.part << "/" << c.whole;
}

}  // namespace
