#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/threading/StageQueue.h"
#include "core/threading/StageThread.h"
#include "engine/Outcome.h"
#include "engine/StopState.h"

namespace engine {

// A worker's whole life, written once for every kind of work. Each stage of the job (a hash, a
// transfer) waits in the program's stage queue until its turn (told its place while it waits),
// then runs on its stage thread, which holds the job alive. However the stage ends (its outcome,
// or an exception that leaves it), the job then settles what the stage left (saves, deletes),
// leaves the program's registry of running work, and sends exactly one final event (none for a
// stop without "tip"). A stop takes a waiting stage out of the queue and ends it at once, as a
// stop before any work; a running stage is told through the stop state and waited for at most
// kStopWait.
class Job : public std::enable_shared_from_this<Job> {
public:
    using WaitNotice = StageThread::WaitNotice;
    static constexpr std::chrono::seconds kStopWait{2};

    explicit Job(StageQueue& stages) : m_thread(stages) {}
    virtual ~Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Stops the stage (see above); with `tip` false it ends without an event.
    void stop(bool tip);
    // Waits until no stage runs or waits; false when `timeout` passed first.
    bool waitEnd(std::chrono::milliseconds timeout);
    // A new page took the job over: a stage still waiting tells `notice` its place, and a stop
    // under way ends with its event.
    void handOver(const WaitNotice& notice);

    StopState& stopState() { return m_stop; }
    const StopState& stopState() const { return m_stop; }

protected:
    // Queues a stage with a fresh stop state; at its turn `body` runs on the stage thread and its
    // outcome ends the stage. `notice` is told the stage's place while it waits.
    void startStage(std::function<Outcome()> body, const WaitNotice& notice);

    // The outcome of a stage whose body threw `error` (already logged); by default error 0.
    virtual Outcome failure(const std::exception& error) const;
    // Puts in order what a stage that ran left behind, before the job leaves the registry.
    virtual void settle(const Outcome&) {}
    // Leaves the program's registry of running work (only while it still holds this job).
    virtual void unregister() = 0;
    // Sends the stage's final event (nothing for a silent outcome).
    virtual void sendEnd(const Outcome& outcome) = 0;
    // Told after the final event, on the thread that ended the stage.
    virtual void ended() {}
    // How log lines name the job, e.g. "download <id>".
    virtual std::string logName() const = 0;

private:
    void runStage(const std::function<Outcome()>& body);
    Outcome runBody(const std::function<Outcome()>& body);
    // Unregister, final event, end: the same for every stage.
    void endStage(const Outcome& outcome);

    StopState m_stop;
    StageThread m_thread;
    std::mutex m_endMt;
    std::condition_variable m_endCv;
    // Stages queued or running: the next stage may be queued by the final event of the last one
    // before that one's thread has returned.
    int m_stages = 0;
};

}  // namespace engine
