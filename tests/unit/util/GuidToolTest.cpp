#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/GuidTool.h"

namespace {

bool isLowerHex(const std::string& text)
{
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// 32 lower-case hex digits of a version-4, RFC 4122 variant UUID.
bool isCompactV4(const std::string& text)
{
    return text.size() == 32 && isLowerHex(text) && text[12] == '4' &&
           std::string("89ab").find(text[16]) != std::string::npos;
}

// 8-4-4-4-12 hex digits with dashes.
bool isCanonicalV4(std::string text)
{
    const std::size_t dashes[] = {8, 13, 18, 23};
    if (text.size() != 36)
        return false;
    for (auto it = std::rbegin(dashes); it != std::rend(dashes); ++it) {
        if (text[*it] != '-')
            return false;
        text.erase(*it, 1);
    }
    return isCompactV4(text);
}

TEST(GuidToolTest, CanonicalAndCompactForms)
{
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(isCanonicalV4(GuidTool::gen(false)));
        EXPECT_TRUE(isCanonicalV4(GuidTool::create(false)));
        EXPECT_TRUE(isCompactV4(GuidTool::gen(true)));
        EXPECT_TRUE(isCompactV4(GuidTool::create(true)));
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
