#include "core/threading/TickTimer.h"

#include <exception>
#include <iostream>

namespace {

constexpr std::chrono::seconds kTickInterval(1);

}  // namespace

TickTimer::~TickTimer()
{
    stop();
}

void TickTimer::start(std::function<void()> onTick)
{
    stop();
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_stopRequested = false;
    }
    m_elapsedSeconds = 0;
    m_thread = std::thread([this, onTick = std::move(onTick)] { run(onTick); });
}

void TickTimer::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mt);
        m_stopRequested = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void TickTimer::run(const std::function<void()>& onTick)
{
    const auto begin = std::chrono::steady_clock::now();
    try {
        std::unique_lock<std::mutex> lock(m_mt);
        while (!m_stopRequested) {
            lock.unlock();
            m_elapsedSeconds =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count();
            onTick();
            lock.lock();
            m_cv.wait_for(lock, kTickInterval, [this] { return m_stopRequested; });
        }
    } catch (const std::exception& e) {
        std::cerr << "progress timer ended: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "progress timer ended by an unknown exception" << std::endl;
    }
}
