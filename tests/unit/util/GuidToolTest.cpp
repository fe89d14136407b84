#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/GuidTool.h"

namespace {

const std::regex kCanonical("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
const std::regex kCompact("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");

TEST(GuidToolTest, CanonicalAndCompactForms)
{
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(std::regex_match(GuidTool::gen(false), kCanonical));
        EXPECT_TRUE(std::regex_match(GuidTool::create(false), kCanonical));
        EXPECT_TRUE(std::regex_match(GuidTool::gen(true), kCompact));
        EXPECT_TRUE(std::regex_match(GuidTool::create(true), kCompact));
    }
}

TEST(GuidToolTest, ConcurrentCallsGiveDistinctIds)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<std::string>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < kPerThread; ++i)
                ids[t].push_back(GuidTool::gen(true));
        });
    }
    for (auto& thread : threads)
        thread.join();

    std::set<std::string> unique;
    for (const auto& perThread : ids)
        unique.insert(perThread.begin(), perThread.end());
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
