/*
 * Starts the tick timer; each tick refreshes the speed, then emits entTick.
 */
#include "uploader/UperSpeeder.h"

namespace quorel {

void UperSpeeder::start()
{
    m_timer.start([this] {
        m_progress.refreshSpeed();
        entTick();
    });
}

}  // namespace quorel
