#pragma once

#include "Transport.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace qx::net {

// Milliseconds left until the deadline, clamped to what poll/select take. A wait
// longer than the clamp simply wakes up early and waits again.
inline int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX / 2));
}

} // namespace qx::net
