#include "core/threading/timer_prc.h"

#include <chrono>

namespace Vantor {
namespace System {

timer_prc::timer_prc() : timePrev(GetTickCount()) {}

std::uint64_t timer_prc::GetTickCount()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
}

bool timer_prc::time_out(std::uint32_t v)
{
    timeCur = GetTickCount() - timePrev;
    return timeCur >= v;
}

void timer_prc::update()
{
    timePrev = GetTickCount();
}

}  // namespace System
}  // namespace Vantor
