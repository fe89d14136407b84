#pragma once

#include <cstdint>

namespace Vantor {
namespace System {

// An interval timer on the wall clock, used to throttle progress messages.
class timer_prc {
public:
    timer_prc();

    // Wall-clock time in milliseconds.
    static std::uint64_t GetTickCount();
    // Whether at least `v` ms passed since the last update (or the construction).
    bool time_out(std::uint32_t v);
    void update();

private:
    // Time of the last update, in ms.
    std::uint64_t timePrev;
    // Milliseconds elapsed at the last time_out.
    std::uint64_t timeCur = 0;
};

}  // namespace System
}  // namespace Vantor
