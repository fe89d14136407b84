/*
 * Tests ExpectedRange, built from the first byte, last byte and total size that a request asked
 * for. accepts judges a response's status, Content-Length and Content-Range against that request.
 * length() is the last byte minus the first byte plus one.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/http/ExpectedRange.h"

namespace {

struct HeadCase {
    const char* label;
    unsigned long status;
    std::string contentLength;
    std::string contentRange;
    bool accepted;
};

// Each case's label goes into its failure message.
void expectJudged(const ExpectedRange& expected, const std::vector<HeadCase>& cases)
{
    for (const HeadCase& c : cases)
        EXPECT_EQ(expected.accepts(c.status, c.contentLength, c.contentRange), c.accepted) << c.label;
}

// Bytes 1000-1999 of a 5000-byte item.
TEST(ExpectedRange, PartialAnswerMustNameExactlyTheRangeAskedAndTheItemsLength)
{
    // The length is 1999 - 1000 + 1 = 1000.
    const ExpectedRange expected(1000, 1999, 5000);
    EXPECT_EQ(expected.length(), 1000);
    // A 206 passes only if Content-Range names exactly 1000-1999, with a total of 5000 or "*". The
    // unit may be in any case, with blanks around values, but a blank must follow the unit.
    // Content-Length must be empty or exactly 1000. A 200 is refused for a part of the item.
    expectJudged(expected, {
        {"exact", 206, " 1000", " bytes 1000-1999/5000", true},
        {"unknown total", 206, "1000", "bytes 1000-1999/*", true},
        {"no Content-Length (chunked)", 206, "", "bytes 1000-1999/5000", true},
        {"unit in capitals, blanks around", 206, "1000", " \tBYTES  1000-1999/5000 ", true},
        {"shifted by one byte", 206, "1000", "bytes 1001-2000/5000", false},
        {"the first block instead", 206, "1000", "bytes 0-999/5000", false},
        {"shorter range", 206, "999", "bytes 1000-1998/5000", false},
        {"range right, length wrong", 206, "1100", "bytes 1000-1999/5000", false},
        {"other total: the file changed", 206, "1000", "bytes 1000-1999/6000", false},
        {"no Content-Range", 206, "1000", "", false},
        {"unsatisfied form", 206, "1000", "bytes */5000", false},
        {"other unit", 206, "1000", "items 1000-1999/5000", false},
        {"no blank after the unit", 206, "1000", "bytes1000-1999/5000", false},
        {"sign", 206, "1000", "bytes +1000-1999/5000", false},
        {"trailing text", 206, "1000", "bytes 1000-1999/5000x", false},
        {"length not a number", 206, "1000x", "bytes 1000-1999/5000", false},
        {"200 for a part of the item", 200, "5000", "", false},
        {"200 of the part's length", 200, "1000", "", false},
    });
}

TEST(ExpectedRange, WholeAnswerIsTakenOnlyForARangeOfTheWholeItem)
{
    // A range from 0 to the total minus one accepts a 200 whose Content-Length is the total or
    // empty.
    expectJudged(ExpectedRange(0, 4999, 5000), {
        {"200 whole", 200, "5000", "", true},
        {"200 chunked", 200, "", "", true},
        {"200 longer", 200, "5001", "", false},
        {"206 whole", 206, "5000", "bytes 0-4999/5000", true},
    });
    // Starting at byte 0 is not enough, because the range must also end at the item's last byte.
    expectJudged(ExpectedRange(0, 999, 5000), {{"200 of the first block only", 200, "1000", "", false}});
}

}  // namespace
