/*
 * Tests SafeUnorderMap: insert replaces the value of an existing key, del erases a key and ignores
 * one that is absent, snapshot returns a map whose size, buckets and entries the tests read, and
 * each walks the entries while holding the map's mutex.
 */
#include "core/threading/SafeUnorderMap.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SafeUnorderMapTest, InsertReplacesAndDelErases)
{
    SafeUnorderMap<int, std::shared_ptr<std::string>> map;
    // A fresh map already has at least 11 buckets.
    EXPECT_GE(map.snapshot().bucket_count(), 11u);
    map.insert(1, std::make_shared<std::string>("first"));
    map.insert(1, std::make_shared<std::string>("second"));
    ASSERT_EQ(map.snapshot().size(), 1u);
    EXPECT_EQ(*map.snapshot().at(1), "second");
    // Deleting the absent key 2 changes nothing.
    map.del(2);
    map.del(1);
    EXPECT_TRUE(map.snapshot().empty());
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
                // Odd i are deleted again, so each thread keeps 250 keys. Keys are t * 500 + i and
                // 500 is even, so every kept key is even, 1000 in all.
                if (i % 2 == 1) {
                    map.del(key);
                }
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(map.snapshot().size(), std::size_t(threads * perThread / 2));
    std::size_t visited = 0;
    map.each([&visited](int key, int value) {
        ++visited;
        EXPECT_EQ(key, value);
        EXPECT_EQ(key % 2, 0);
    });
    EXPECT_EQ(visited, std::size_t(threads * perThread / 2));
}

// A walk holds the map's mutex: an insert from another thread waits until the walk has ended,
// so the walk never meets a map being rehashed under it.
TEST(SafeUnorderMapTest, WalkHoldsOffChangesUntilItEnds)
{
    SafeUnorderMap<int, int> map;
    map.insert(1, 1);
    std::atomic<bool> inserted{false};
    std::thread writer;
    // The map holds one entry, so the callback runs once and starts one writer. The 50 ms sleep
    // gives an unblocked insert time to finish. The writer is joined only after each returns,
    // because joining inside the walk would wait on the held mutex forever.
    map.each([&](int, int) {
        writer = std::thread([&map, &inserted] {
            map.insert(2, 2);
            inserted = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(inserted) << "an insert ran during the walk";
    });
    writer.join();
    EXPECT_TRUE(inserted);
    EXPECT_EQ(map.snapshot().size(), 2u);
}

}  // namespace
