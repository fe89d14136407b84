/*
 * Runs the save function at most once a period by the steady clock, with one mutex so that a tick
 * and the final save never run at once.
 */
#include "engine/PeriodicSave.h"

#include <utility>

namespace engine {

PeriodicSave::PeriodicSave(std::chrono::milliseconds period, std::function<bool()> save)
    : m_period(period), m_save(std::move(save))
{
}

void PeriodicSave::tick()
{
    std::lock_guard<std::mutex> lock(m_mt);
    const Clock::time_point now = Clock::now();
    if (m_saved && now - m_last < m_period) return;
    m_save();
    m_saved = true;
    // The time taken before the save starts the next period, so a slow or failed save does not
    // push the next one back.
    m_last = now;
}

bool PeriodicSave::saveNow()
{
    std::lock_guard<std::mutex> lock(m_mt);
    return m_save();
}

}  // namespace engine
