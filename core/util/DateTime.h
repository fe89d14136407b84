#pragma once

#include <cstdint>

namespace Vantor {
namespace System {

class DateTime {
public:
    // Milliseconds of the monotonic clock.
    static std::uint64_t getTickCount();
};

}  // namespace System
}  // namespace Vantor
