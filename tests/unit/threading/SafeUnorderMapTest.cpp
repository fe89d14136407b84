#include "core/threading/SafeUnorderMap.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SafeUnorderMapTest, InsertReplacesAndDelErases)
{
    SafeUnorderMap<int, std::shared_ptr<std::string>> map;
    EXPECT_GE(map.m_data.bucket_count(), 11u);
    map.insert(1, std::make_shared<std::string>("first"));
    map.insert(1, std::make_shared<std::string>("second"));
    ASSERT_EQ(map.m_data.size(), 1u);
    EXPECT_EQ(*map.m_data.at(1), "second");
    map.del(2);
    map.del(1);
    EXPECT_TRUE(map.m_data.empty());
}

TEST(SafeUnorderMapTest, ConcurrentInsertsAndDeletesKeepTheMapConsistent)
{
    const int threads = 4;
    const int perThread = 500;
    SafeUnorderMap<int, int> map;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&map, t] {
            for (int i = 0; i < perThread; ++i) {
                const int key = t * perThread + i;
                map.insert(key, key);
                if (i % 2 == 1) {
                    map.del(key);
                }
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(map.m_data.size(), std::size_t(threads * perThread / 2));
    for (const auto& [key, value] : map.m_data) {
        EXPECT_EQ(key, value);
        EXPECT_EQ(key % 2, 0);
    }
}

}  // namespace
