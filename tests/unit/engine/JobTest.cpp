/*
 * Drives engine::Job through RecordingJob, whose hooks append named steps to a mutex-guarded list,
 * so each test can compare the exact order of settle, unregister, final event and ended. Jobs
 * start stages on a StageQueue. With StageQueue(1) and a first job still running, a second job is
 * given place 1 and does not run. The tests cover normal and failing endings, stops while running
 * or still waiting, a hand-over during a stop, and a stop that outlasts Job::kStopWait.
 */
#include "engine/Job.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using engine::Job;
using engine::Outcome;
using namespace std::chrono_literals;

// A job that records its life: the order of settle, unregister and the final event, and what
// its stage body saw.
class RecordingJob : public Job {
public:
    explicit RecordingJob(StageQueue& stages) : Job(stages) {}

    // Queues a stage whose body runs `body` with this job.
    void start(std::function<Outcome(RecordingJob&)> body)
    {
        // startStage takes the body and a callback that gets the job's place while it waits in the
        // queue.
        startStage([this, body = std::move(body)] { return body(*this); },
                   [this](std::size_t place) { record("wait " + std::to_string(place)); });
    }

    // Returns a copy under the lock, so a test can read the steps while the stage thread may still
    // be adding to them.
    std::vector<std::string> steps()
    {
        std::lock_guard<std::mutex> lock(m_mt);
        return m_steps;
    }
    void record(const std::string& step)
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_steps.push_back(step);
    }

protected:
    // what() starting with 'd' maps to code 2, and any other text to 9, so "disk" ends as "error
    // 2". The table shows that throw 42 ends as "error 0" without passing through this mapping.
    Outcome failure(const std::exception& error) const override { return Outcome::error(error.what()[0] == 'd' ? 2 : 9); }
    void settle(const Outcome&) override { record("settle"); }
    void unregister() override { record("unregister"); }
    void sendEnd(const Outcome& outcome) override
    {
        switch (outcome.ending) {
        case Outcome::Ending::Complete: record("complete"); break;
        case Outcome::Ending::Error: record("error " + std::to_string(outcome.code)); break;
        case Outcome::Ending::Stopped: record("stopped"); break;
        case Outcome::Ending::Silent: record("silent"); break;
        }
    }
    void ended() override { record("ended"); }
    std::string logName() const override { return "test job"; }

private:
    std::mutex m_mt;
    std::vector<std::string> m_steps;
};

// Runs until the job's stop flag is set, then ends as the stop state says.
Outcome untilStopped(RecordingJob& job)
{
    while (!job.stopState().stopped()) std::this_thread::sleep_for(1ms);
    // A stop without tip ends silently, and a stop with tip sends the stopped event.
    if (!job.stopState().tip()) return Outcome::silent();
    return Outcome::stopped();
}

TEST(JobTest, EveryStageEndsWithSettleUnregisterThenOneFinalEvent)
{
    struct Case {
        const char* label;
        std::function<Outcome(RecordingJob&)> body;
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases = {
        {"complete", [](RecordingJob&) { return Outcome::complete(); }, {"settle", "unregister", "complete", "ended"}},
        {"error", [](RecordingJob&) { return Outcome::error(13); }, {"settle", "unregister", "error 13", "ended"}},
        {"exception", [](RecordingJob&) -> Outcome { throw std::runtime_error("disk"); }, {"settle", "unregister", "error 2", "ended"}},
        {"other exception", [](RecordingJob&) -> Outcome { throw 42; }, {"settle", "unregister", "error 0", "ended"}},
    };
    StageQueue stages(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto job = std::make_shared<RecordingJob>(stages);
        job->start(c.body);
        // waitEnd returns false if the job has not ended within the timeout.
        ASSERT_TRUE(job->waitEnd(5s));
        EXPECT_EQ(job->steps(), c.steps);
    }
}

TEST(JobTest, AStopWhileRunningEndsAsTheStopAsks)
{
    StageQueue stages(4);
    for (const bool tip : {true, false}) {
        SCOPED_TRACE(tip ? "tip" : "no tip");
        auto job = std::make_shared<RecordingJob>(stages);
        std::promise<void> running;
        job->start([&running](RecordingJob& self) {
            running.set_value();
            return untilStopped(self);
        });
        running.get_future().wait();
        job->stop(tip);
        EXPECT_EQ(job->steps(), (std::vector<std::string>{"settle", "unregister", tip ? "stopped" : "silent", "ended"}))
            << "stop returns once the stage has ended";
        // A stop made through stop() marks the stop state as manual.
        EXPECT_TRUE(job->stopState().manual());
    }
}

// The waiting job is stopped while it is still queued, so its body never runs and it gets no
// settle step. Only the place callback, unregister, the final event and ended are recorded.
TEST(JobTest, AStopBeforeItsTurnEndsAtOnceWithoutRunningOrSettling)
{
    StageQueue stages(1);
    auto first = std::make_shared<RecordingJob>(stages);
    first->start(untilStopped);
    for (const bool tip : {true, false}) {
        SCOPED_TRACE(tip ? "tip" : "no tip");
        auto waiting = std::make_shared<RecordingJob>(stages);
        std::atomic<bool> ran{false};
        waiting->start([&ran](RecordingJob&) {
            ran = true;
            return Outcome::complete();
        });
        waiting->stop(tip);
        EXPECT_EQ(waiting->steps(), (std::vector<std::string>{"wait 1", "unregister", tip ? "stopped" : "silent", "ended"}));
        EXPECT_TRUE(waiting->waitEnd(0ms));
        EXPECT_FALSE(ran);
    }
    // Stops the first job so its stage thread finishes before the test ends.
    first->stop(true);
}

TEST(JobTest, ANewOwnerOfAStopWithoutTipGetsTheStopEvent)
{
    StageQueue stages(4);
    auto job = std::make_shared<RecordingJob>(stages);
    std::promise<void> stopAsked;
    std::promise<void> handedOver;
    job->start([&](RecordingJob& self) {
        while (!self.stopState().stopped()) std::this_thread::sleep_for(1ms);
        // This point is reached only after stop(false) has set the flag, so handOver runs during
        // the stop. The result shows that after the hand-over the job ends with "stopped" rather
        // than "silent".
        stopAsked.set_value();
        handedOver.get_future().wait();
        return self.stopState().tip() ? Outcome::stopped() : Outcome::silent();
    });
    std::thread stopper([&job] { job->stop(false); });
    stopAsked.get_future().wait();
    job->handOver({});
    handedOver.set_value();
    stopper.join();
    EXPECT_EQ(job->steps(), (std::vector<std::string>{"settle", "unregister", "stopped", "ended"}));
}

TEST(JobTest, AStopSlowerThanTheWaitReturnsAndTheStageStillEndsOnce)
{
    StageQueue stages(4);
    auto job = std::make_shared<RecordingJob>(stages);
    std::promise<void> running;
    std::promise<void> release;
    job->start([&](RecordingJob&) {
        running.set_value();
        release.get_future().wait();
        return Outcome::stopped();
    });
    running.get_future().wait();
    const auto before = std::chrono::steady_clock::now();
    job->stop(true);
    // stop() gives up after at least kStopWait while the stage is still running, and no step has
    // been recorded yet.
    EXPECT_GE(std::chrono::steady_clock::now() - before, Job::kStopWait);
    EXPECT_TRUE(job->steps().empty()) << "the stage has not ended yet";
    release.set_value();
    ASSERT_TRUE(job->waitEnd(5s));
    EXPECT_EQ(job->steps(), (std::vector<std::string>{"settle", "unregister", "stopped", "ended"}));
}

}  // namespace
