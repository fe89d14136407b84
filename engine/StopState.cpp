/*
 * Sets the stop reason before raising the flag, so a thread that sees the flag raised also sees
 * why.
 */
#include "engine/StopState.h"

namespace engine {

void StopState::reset()
{
    *m_flag = false;
    m_manual = false;
    m_tip = true;
}

void StopState::request(bool tip)
{
    m_manual = true;
    m_tip = tip;
    *m_flag = true;
}

void StopState::tellNewOwner()
{
    if (m_manual) m_tip = true;
}

}  // namespace engine
