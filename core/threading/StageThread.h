#pragma once

#include <atomic>

#include "core/threading/OwnerThread.h"
#include "core/threading/StageQueue.h"

// The thread of one stage of a worker (a hash, a transfer), started only when the stage queue
// gives the stage its turn. The thread holds the stage's slot until its body returns, so the next
// waiting stage starts however the body ended.
class StageThread {
public:
    explicit StageThread(StageQueue& queue) : m_queue(queue) {}
    StageThread(const StageThread&) = delete;
    StageThread& operator=(const StageThread&) = delete;

    // Queues the stage; at its turn `body` runs on the thread. `body` must hold the owner of this
    // object (its worker) alive: the queue keeps `body` until then.
    template <typename Body>
    void start(Body body)
    {
        m_ticket = m_queue.submit([this, body](StageQueue::Slot slot) {
            m_thread.start([body, slot = std::move(slot)]() mutable {
                const StageQueue::Slot held = std::move(slot);
                body();
            });
        });
    }

    // Takes a stage that is still waiting out of the queue: true when it will never run.
    bool cancel() { return m_queue.cancel(m_ticket); }

private:
    StageQueue& m_queue;
    OwnerThread m_thread;
    std::atomic<StageQueue::Ticket> m_ticket{0};
};
