#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/util/SpeedCalculater.h"

namespace {

// Just over the one-second sampling interval.
void waitForNextSample()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
}

TEST(SpeedCalculaterTest, WithinASecondTheLastSpeedIsKept)
{
    SpeedCalculater speeder;
    speeder.all(1000, 777);
    EXPECT_EQ(speeder.Calculate(50000), 777);
    EXPECT_EQ(speeder.Calculate(90000), 777);

    speeder.all(1000, 0);
    EXPECT_EQ(speeder.Calculate(50000), 0);
}

TEST(SpeedCalculaterTest, SampleAfterASecondIsAveragedOverThree)
{
    const long long start = 5000;
    SpeedCalculater speeder;
    speeder.all(start, 0);
    waitForNextSample();
    EXPECT_EQ(speeder.Calculate(start + 3000), 1000);
    EXPECT_EQ(speeder.Calculate(start + 9000), 1000);
}

TEST(SpeedCalculaterTest, NegativeSumGivesZeroAndSamplesAccumulate)
{
    SpeedCalculater speeder;
    speeder.all(1000, 0);
    waitForNextSample();
    EXPECT_EQ(speeder.Calculate(0), 0);  // sample -1000
    waitForNextSample();
    EXPECT_EQ(speeder.Calculate(6000), 1666);  // (-1000 + 6000 + 0) / 3
}

}  // namespace
