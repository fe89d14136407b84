/*
 * Checks the texts UperSpeeder formats for progress (percent, time, bytes sent and speed) from the
 * file length, the length already on the server and later counted updates. It also checks that
 * start() fires the tick signal before stop().
 */
#include "uploader/UperSpeeder.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using quorel::UperSpeeder;

const std::int64_t kMiB = 1048576;

TEST(UperSpeeder, TextsBeforeAnyByte)
{
    UperSpeeder s;
    s.setLenLoc(10 * kMiB);
    // With no bytes counted, every text shows its zero form.
    EXPECT_EQ(s.percent(), "0%");
    EXPECT_EQ(s.time(), "00:00:00");
    EXPECT_EQ(s.lenSend(), "0bytes");
    EXPECT_EQ(s.speed(), "0byte/s");
}

TEST(UperSpeeder, ResumedHalfAndFull)
{
    UperSpeeder s;
    s.setLenLoc(10 * kMiB);
    s.setLenSvr(5 * kMiB);
    // 5 of 10 MiB gives "50.00%" with two decimals, and "5.00MB" shows that MB here means 1048576
    // bytes; reaching the total shows "100%" without decimals.
    EXPECT_EQ(s.percent(), "50.00%");
    EXPECT_EQ(s.lenSend(), "5.00MB");
    s.update(5 * kMiB);
    EXPECT_EQ(s.percent(), "100%");
}

// The speed is sampled at most once a second, so one sample needs a second to pass.
TEST(UperSpeeder, LastByteShowsOneSecond)
{
    UperSpeeder s;
    s.setLenLoc(kMiB + 1);
    s.setLenSvr(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    s.update(kMiB);
    ASSERT_NE(s.speed(), "0byte/s");
    // Time shows one second once a single byte remains after a sample taken over the slept 1.1 s.
    EXPECT_EQ(s.time(), "00:00:01");
    s.update(10);  // more counted than the total
    EXPECT_EQ(s.time(), "00:00:01");
}

TEST(UperSpeeder, TicksAtOnce)
{
    UperSpeeder s;
    std::atomic<int> ticks{0};
    s.entTick.connect([&ticks] { ++ticks; });
    s.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ticks == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    s.stop();
    EXPECT_GE(ticks, 1);
}

}  // namespace
