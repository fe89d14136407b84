#pragma once

#include <thread>
#include <utility>

#include "core/threading/ThreadBody.h"

// The thread of a worker that keeps its owner alive while it runs. When the owner goes from
// another thread, the thread is joined; when the thread itself drops the last reference, it
// cannot join itself and is detached (it is at its very end then).
class OwnerThread {
public:
    OwnerThread() = default;
    ~OwnerThread();
    OwnerThread(const OwnerThread&) = delete;
    OwnerThread& operator=(const OwnerThread&) = delete;

    // Starts `body` on the thread; a previous thread must have ended and been released. An
    // exception that leaves `body` is logged (ThreadBody).
    template <typename Body>
    void start(Body&& body)
    {
        release();
        m_thread = std::thread([body = std::forward<Body>(body)]() mutable { ThreadBody::run("a worker thread", body); });
    }

private:
    void release();

    std::thread m_thread;
};
