#pragma once

#include <thread>
#include <utility>

#include "core/threading/ThreadBody.h"

// A thread that is joined when the object goes. An exception that leaves its function is logged
// (ThreadBody).
class ScopedThread {
public:
    template <typename Function>
    explicit ScopedThread(Function&& function)
        : m_thread([function = std::forward<Function>(function)]() mutable { ThreadBody::run("a shell thread", function); })
    {
    }
    ~ScopedThread();
    ScopedThread(const ScopedThread&) = delete;
    ScopedThread& operator=(const ScopedThread&) = delete;

private:
    std::thread m_thread;
};
