#include "core/threading/SafeArray.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SafeArrayTest, ConcurrentAppendsAllLand)
{
    const int threads = 4;
    const int perThread = 2000;
    SafeArray<int> array;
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

    ASSERT_EQ(array.m_index, unsigned(threads * perThread));
    std::vector<int> values(array.m_data.get(), array.m_data.get() + array.m_index);
    std::sort(values.begin(), values.end());
    for (int i = 0; i < threads * perThread; ++i) {
        ASSERT_EQ(values[i], i);
    }
}

TEST(SafeArrayTest, MakeStartsEmptyWithDefaultElements)
{
    SafeArray<std::shared_ptr<int>> array;
    array.make(2);
    array.append(std::make_shared<int>(7));
    array.make(3);
    EXPECT_EQ(array.m_index, 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(array.m_data[i], nullptr);
    }
}

TEST(SafeArrayTest, ReaderHoldingTheLockSeesAStableCount)
{
    SafeArray<int> array;
    array.make(1);
    array.lock();
    std::thread appender([&array] { array.append(5); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(array.m_index, 0u);
    array.unlock();
    appender.join();
    EXPECT_EQ(array.m_index, 1u);
    EXPECT_EQ(array.m_data[0], 5);
}

}  // namespace

TEST(SafeArrayTest, DroppingWhatASnapshotSawKeepsLaterAppends)
{
    SafeArray<int> array;
    array.make(5);
    array.append(1);
    array.append(2);
    const std::vector<int> saved = array.snapshot();
    array.append(3);
    array.dropFirst(static_cast<unsigned>(saved.size()));
    EXPECT_EQ(saved, (std::vector<int>{1, 2}));
    EXPECT_EQ(array.snapshot(), (std::vector<int>{3}));
    array.append(4);
    array.dropFirst(10);
    EXPECT_TRUE(array.snapshot().empty());
}
