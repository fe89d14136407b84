#include "core/threading/TickTimer.h"

#include "core/threading/ThreadBody.h"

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
    m_thread = std::thread([this, onTick = std::move(onTick)] {
        auto ticks = [this, &onTick] { run(onTick); };
        ThreadBody::run("the progress timer", ticks);
    });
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

bool TickTimer::stopRequested()
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_stopRequested;
}

bool TickTimer::stopRequestedWithin(std::chrono::seconds wait)
{
    std::unique_lock<std::mutex> lock(m_mt);
    return m_cv.wait_for(lock, wait, [this] { return m_stopRequested; });
}

void TickTimer::run(const std::function<void()>& onTick)
{
    const auto begin = std::chrono::steady_clock::now();
    for (bool stopped = stopRequested(); !stopped; stopped = stopRequestedWithin(kTickInterval)) {
        m_elapsedSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count();
        onTick();
    }
}
