#include "core/util/DateTime.h"

#include <time.h>

namespace Vantor {
namespace System {

std::uint64_t DateTime::getTickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace System
}  // namespace Vantor
