/*
 * Checks timer_prc: time_out(ms) is true once at least ms have passed since construction or the
 * last update, and GetTickCount gives wall-clock milliseconds since the epoch.
 */
#include "core/threading/timer_prc.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Vantor::System::timer_prc;

TEST(timer_prcTest, TimesOutOnceTheIntervalPassedSinceTheLastUpdate)
{
    timer_prc timer;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(timer.time_out(100));
    timer.update();
    EXPECT_FALSE(timer.time_out(1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(timer.time_out(100));
    // A true answer does not restart the timer: the same 150 ms is still under 10 s.
    EXPECT_FALSE(timer.time_out(10000));
}

TEST(timer_prcTest, TickCountIsTheWallClockInMilliseconds)
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto tick = static_cast<long long>(timer_prc::GetTickCount());
    // Both readings are milliseconds since the system clock's epoch, allowed to differ by up to
    // one second.
    EXPECT_LE(std::llabs(tick - now), 1000);
}

}  // namespace
