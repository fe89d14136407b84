#pragma once

#include <thread>
#include <utility>

// A thread that is joined when the object goes.
class ScopedThread {
public:
    template <typename Function>
    explicit ScopedThread(Function&& function) : m_thread(std::forward<Function>(function))
    {
    }
    ~ScopedThread();
    ScopedThread(const ScopedThread&) = delete;
    ScopedThread& operator=(const ScopedThread&) = delete;

private:
    std::thread m_thread;
};
