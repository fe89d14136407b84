#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>

#include "core/threading/OwnerThread.h"
#include "core/threading/StageQueue.h"

// The thread of one stage of a worker (a hash, a transfer), started only when the stage queue
// gives the stage its turn. The thread holds the stage's slot until its body returns, so the next
// waiting stage starts however the body ended.
class StageThread {
public:
    // Told the stage's place in the queue (1: the next to start) while it waits for its turn.
    using WaitNotice = std::function<void(std::size_t place)>;

    explicit StageThread(StageQueue& queue) : m_queue(queue) {}
    StageThread(const StageThread&) = delete;
    StageThread& operator=(const StageThread&) = delete;

    // Queues the stage; at its turn `body` runs on the thread. `body` must hold the owner of this
    // object (its worker) alive: the queue keeps `body` until then. When the stage has to wait,
    // `waiting` is told its place before the stage can start, so whatever the body reports comes
    // after it.
    template <typename Body>
    void start(Body body, const WaitNotice& waiting = {})
    {
        {
            std::lock_guard<std::mutex> lock(m_waitMt);
            m_started = false;
        }
        m_ticket = m_queue.submit([this, body](StageQueue::Slot slot) {
            {
                std::lock_guard<std::mutex> lock(m_waitMt);
                m_started = true;
            }
            m_thread.start([body, slot = std::move(slot)]() mutable {
                const StageQueue::Slot held = std::move(slot);
                body();
            });
        });
        tellWait(waiting);
    }

    // While the stage still waits for its turn, tells `waiting` its place now; else nothing.
    void tellWait(const WaitNotice& waiting)
    {
        if (!waiting) return;
        std::lock_guard<std::mutex> lock(m_waitMt);
        if (m_started) return;
        if (const std::size_t place = m_queue.place(m_ticket)) waiting(place);
    }

    // Takes a stage that is still waiting out of the queue: true when it will never run.
    bool cancel() { return m_queue.cancel(m_ticket); }

private:
    StageQueue& m_queue;
    OwnerThread m_thread;
    std::atomic<StageQueue::Ticket> m_ticket{0};
    // Orders the wait notice before the stage's start.
    std::mutex m_waitMt;
    bool m_started = false;
};
