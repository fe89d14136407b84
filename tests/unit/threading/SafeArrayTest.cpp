/*
 * Tests SafeArray, a fixed-capacity array: make sets the capacity and empties it, append fills it
 * from any thread, snapshot copies its contents into a vector, and dropFirst removes elements from
 * the front. An append beyond the capacity throws std::length_error and changes nothing. A
 * snapshot taken during appends holds a prefix in append order, and dropping the number of
 * elements a snapshot saw keeps any later appends.
 */
#include "core/threading/SafeArray.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SafeArrayTest, ConcurrentAppendsAllLand)
{
    const int threads = 4;
    const int perThread = 2000;
    SafeArray<int> array;
    // The capacity is exactly the number of appends, so a lost or doubled append shows in the size
    // or in the sorted values.
    array.make(threads * perThread);
    std::vector<std::thread> appenders;
    for (int t = 0; t < threads; ++t) {
        appenders.emplace_back([&array, t] {
            for (int i = 0; i < perThread; ++i) {
                array.append(t * perThread + i);
            }
        });
    }
    for (std::thread& appender : appenders) {
        appender.join();
    }

    std::vector<int> values = array.snapshot();
    ASSERT_EQ(values.size(), std::size_t(threads * perThread));
    // Append order across threads is arbitrary; every value is unique, so once sorted they must
    // read 0 to 7999.
    std::sort(values.begin(), values.end());
    for (int i = 0; i < threads * perThread; ++i) {
        ASSERT_EQ(values[i], i);
    }
}

TEST(SafeArrayTest, MakeStartsEmpty)
{
    SafeArray<std::shared_ptr<int>> array;
    array.make(2);
    array.append(std::make_shared<int>(7));
    // Making the array again discards the element already appended, and the new capacity of 3
    // takes three appends.
    array.make(3);
    EXPECT_TRUE(array.snapshot().empty());
    for (int i = 0; i < 3; ++i) {
        array.append(std::make_shared<int>(i));
    }
    ASSERT_EQ(array.snapshot().size(), 3u);
    EXPECT_EQ(*array.snapshot()[2], 2);
}

// An append beyond what `make` sized the array for is refused, never written past its end;
// what was appended stays as it was.
TEST(SafeArrayTest, AppendBeyondItsSizeThrowsAndStoresNothing)
{
    SafeArray<int> array;
    array.make(2);
    array.append(1);
    array.append(2);
    EXPECT_THROW(array.append(3), std::length_error);
    EXPECT_EQ(array.snapshot(), (std::vector<int>{1, 2}));

    SafeArray<int> empty;
    empty.make(0);
    // An array made with size 0 and one never made both have no room.
    EXPECT_THROW(empty.append(1), std::length_error);
    SafeArray<int> unmade;
    EXPECT_THROW(unmade.append(1), std::length_error);

    // Dropping what a save dealt with makes room again.
    array.dropFirst(1);
    // After dropping one element, capacity 2 has one free place.
    array.append(3);
    EXPECT_EQ(array.snapshot(), (std::vector<int>{2, 3}));
}

// A snapshot taken while another thread appends sees a whole prefix of the appends: never a
// count ahead of the values.
TEST(SafeArrayTest, SnapshotsWhileAppendingArePrefixes)
{
    const int count = 5000;
    SafeArray<int> array;
    array.make(count);
    std::thread appender([&array] {
        for (int i = 0; i < count; ++i) {
            array.append(i + 1);
        }
    });
    // Loops until every append is seen. Each snapshot must be at least as long as the one before
    // and hold 1..n in order.
    for (std::size_t seen = 0; seen < std::size_t(count);) {
        const std::vector<int> values = array.snapshot();
        ASSERT_GE(values.size(), seen);
        for (std::size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(values[i], int(i) + 1);
        }
        seen = values.size();
    }
    appender.join();
}

TEST(SafeArrayTest, DroppingWhatASnapshotSawKeepsLaterAppends)
{
    SafeArray<int> array;
    array.make(5);
    array.append(1);
    array.append(2);
    const std::vector<int> saved = array.snapshot();
    array.append(3);
    // Drops the two elements the snapshot saw and leaves the 3 appended after it.
    array.dropFirst(saved.size());
    EXPECT_EQ(saved, (std::vector<int>{1, 2}));
    EXPECT_EQ(array.snapshot(), (std::vector<int>{3}));
    array.append(4);
    // Dropping 10 of the 2 held elements empties the array without throwing.
    array.dropFirst(10);
    EXPECT_TRUE(array.snapshot().empty());
}

}  // namespace
