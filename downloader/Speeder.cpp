/*
 * Formats elapsed time and, on every timer tick, refreshes the smoothed speed before raising
 * entTick.
 */
#include "downloader/Speeder.h"

#include "core/util/UnitConvert.h"

namespace brannix {

std::string Speeder::elapsed() const
{
    return UnitConvert::toTime(static_cast<long>(m_timer.elapsedSeconds()));
}

void Speeder::start()
{
    m_timer.start([this] {
        m_progress.refreshSpeed();
        entTick();
    });
}

}  // namespace brannix
