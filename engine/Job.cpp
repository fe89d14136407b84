/*
 * Runs each stage of a job on its stage thread and funnels every end, whether normal, thrown or
 * cancelled, through endStage. endStage keeps m_stages and its condition variable, so stop and
 * waitEnd can wait for the last stage.
 */
#include "engine/Job.h"

#include <iostream>

#include "core/util/LogText.h"

namespace engine {

void Job::startStage(std::function<Outcome()> body, const WaitNotice& notice)
{
    // The stop state is made fresh before queueing, so a stop aimed at the previous stage does not
    // end this one.
    m_stop.reset();
    {
        std::lock_guard<std::mutex> lock(m_endMt);
        // Counted before the thread starts, so waitEnd cannot see zero between queueing and
        // running.
        ++m_stages;
    }
    m_thread.start([self = shared_from_this(), body = std::move(body)] { self->runStage(body); }, notice);
}

void Job::stop(bool tip)
{
    m_stop.request(tip);
    if (m_thread.cancel()) {
        // Nothing was done: nothing to settle.
        endStage(tip ? Outcome::stopped() : Outcome::silent());
        return;
    }
    if (!waitEnd(kStopWait)) std::cerr << logName() << " still ending after its stop" << std::endl;
}

bool Job::waitEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_endMt);
    return m_endCv.wait_for(lock, timeout, [this] { return m_stages == 0; });
}

void Job::handOver(const WaitNotice& notice)
{
    m_stop.tellNewOwner();
    m_thread.tellWait(notice);
}

Outcome Job::failure(const std::exception&) const
{
    return Outcome::error(0);
}

void Job::runStage(const std::function<Outcome()>& body)
{
    const Outcome outcome = runBody(body);
    settle(outcome);
    endStage(outcome);
}

Outcome Job::runBody(const std::function<Outcome()>& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        std::cerr << logName() << " failed: " << LogText::clip(e.what()) << std::endl;
        return failure(e);
    } catch (...) {
        std::cerr << logName() << " ended by an unknown exception" << std::endl;
        return Outcome::error(0);
    }
}

void Job::endStage(const Outcome& outcome)
{
    unregister();
    sendEnd(outcome);
    ended();
    {
        std::lock_guard<std::mutex> lock(m_endMt);
        // Counted down only after the final event has gone out, so waitEnd returns once that event
        // is sent.
        --m_stages;
    }
    m_endCv.notify_all();
}

}  // namespace engine
