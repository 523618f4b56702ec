#include "ServerClockReckoning.h"

namespace qx::install {
namespace {

// Whole seconds, rounded up: a ceiling never undercuts the time that passed.
std::int64_t secondsUpTo(ServerClockReckoning::Clock::duration elapsed) {
    return std::chrono::ceil<std::chrono::seconds>(elapsed).count();
}

} // namespace

std::int64_t ServerClockReckoning::read(std::int64_t serverSeconds, Clock::time_point at) {
    if (!firstSeconds_) {
        firstSeconds_ = serverSeconds;
        firstAt_ = at;
        return 0;
    }
    const std::int64_t step = serverSeconds - *ceiling(at);
    if (step <= 0) {
        return 0;
    }
    *firstSeconds_ += step;
    return step;
}

std::optional<std::int64_t> ServerClockReckoning::ceiling(Clock::time_point at) const {
    if (!firstSeconds_) {
        return std::nullopt;
    }
    return *firstSeconds_ + secondsUpTo(at - firstAt_) + kSlackSeconds;
}

} // namespace qx::install
