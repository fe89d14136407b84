/*
 * Checks SpeedFloor, which after start answers at each progress report whether the bytes moved
 * have fallen below rate times window. expectSteps copies a floor, starts it at the current clock
 * time and feeds reports at the given offsets. Tests cover the window reset rule, disabled floors,
 * lowering and the process-wide default window.
 */
#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/http/SpeedFloor.h"

namespace {

using namespace std::chrono_literals;

// One progress report: the bytes moved in all by the time, and whether the floor fires there.
struct Step {
    std::chrono::milliseconds at;
    std::int64_t moved;
    bool tooSlow;
};

void expectSteps(SpeedFloor floor, const std::vector<Step>& steps, const char* label)
{
    const auto start = SpeedFloor::Clock::now();
    floor.start(start);
    for (const Step& step : steps)
        EXPECT_EQ(floor.tooSlow(step.moved, start + step.at), step.tooSlow) << label << " at " << step.at.count() << " ms";
}

// 1 KiB/s over 10 s: every 10 s must bring 10240 bytes, counted from the last time they did.
TEST(SpeedFloor, FiresOnlyAfterAWholeWindowBelowTheFloor)
{
    const SpeedFloor floor(1024, 10);
    // Fires at exactly 10 s with nothing moved, and is still firing at 11 s even though 1 MiB has
    // come by then.
    expectSteps(floor, {{9s, 0, false}, {10s, 0, true}, {11s, 1 << 20, true}}, "silent");
    // 10240 bytes by 5 s meets the window there, so the next check falls due at 15 s, when only
    // one more byte has come.
    expectSteps(floor, {{5s, 10240, false}, {14s, 10241, false}, {15s, 10241, true}}, "fast start, then a trickle");
    expectSteps(floor, {{10s, 10240, false}, {20s, 20480, false}, {30s, 30720, false}}, "exactly at the floor");
    expectSteps(floor, {{9s, 10000, false}, {10s, 10239, true}}, "just below the floor");
    // A zero rate or a zero window turns the check off, even after an hour of silence.
    expectSteps(SpeedFloor(0, 10), {{1h, 0, false}}, "no floor");
    expectSteps(SpeedFloor(1024, 0), {{1h, 0, false}}, "no window");
}

TEST(SpeedFloor, LoweredFloorAndProcessWindow)
{
    SpeedFloor halved(1024, 10);
    // lowerTo only lowers: 500 B/s needs 5000 bytes per 10 s, while asking for 4096 keeps 1024.
    halved.lowerTo(500);
    expectSteps(halved, {{10s, 5000, false}, {20s, 9999, true}}, "lowered to 500");
    SpeedFloor notRaised(1024, 10);
    notRaised.lowerTo(4096);
    expectSteps(notRaised, {{10s, 10240, false}}, "not raised");

    const int before = SpeedFloor::processSeconds();
    EXPECT_EQ(before, SpeedFloor::kSeconds);
    // setProcessSeconds changes the window used by default-constructed floors, and 0 is ignored.
    // The old value is restored at the end so later tests see the default.
    SpeedFloor::setProcessSeconds(3);
    expectSteps(SpeedFloor(), {{2s, 0, false}, {3s, 0, true}}, "process window of 3 s");
    SpeedFloor::setProcessSeconds(0);
    EXPECT_EQ(SpeedFloor::processSeconds(), 3);
    SpeedFloor::setProcessSeconds(before);
}

}  // namespace
