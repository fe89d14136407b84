/*
 * Checks that SafeList keeps every value appended from four threads: count gives 2000, and each
 * visits values summing to 4 * (1 + ... + 500) = 4 * 125250 = 501000. clear then leaves nothing to
 * count or visit.
 */
#include "core/threading/SafeList.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SafeListTest, ConcurrentAppendsAreCountedVisitedAndCleared)
{
    const int threads = 4;
    const int perThread = 500;
    SafeList<int> list;
    std::vector<std::thread> appenders;
    for (int t = 0; t < threads; ++t) {
        appenders.emplace_back([&list] {
            for (int i = 1; i <= perThread; ++i) {
                list.append(i);
            }
        });
    }
    for (std::thread& appender : appenders) {
        appender.join();
    }

    EXPECT_EQ(list.count(), unsigned(threads * perThread));
    long sum = 0;
    list.each([&sum](int value) { sum += value; });
    EXPECT_EQ(sum, long(threads) * perThread * (perThread + 1) / 2);
    list.clear();
    EXPECT_EQ(list.count(), 0u);
    int visited = 0;
    list.each([&visited](int) { ++visited; });
    EXPECT_EQ(visited, 0);
}

}  // namespace
