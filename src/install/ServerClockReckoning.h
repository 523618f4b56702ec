#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace qx::install {

// A server's wall clock (UNIX_TIMESTAMP()) as far as this run can vouch for
// it. A clock stepped forward (a time service correcting a node, a person
// setting it) would age every lease on that node by the step at once; while a
// run watches, the server's clock cannot honestly run ahead of this
// program's own steady clock since the run first read it. A reading that does
// is a step forward: the reckoning moves on with the server's new time, and
// reports the step so the sightings taken before it can be moved by as much.
// A step made while no run watched cannot be told from time that passed.
class ServerClockReckoning {
public:
    using Clock = std::chrono::steady_clock;

    // Room for the statement's own time and for the server's second to turn
    // over between two readings.
    static constexpr std::int64_t kSlackSeconds = 2;

    // Takes a reading of the server's clock at `at`; returns how far the
    // clock stepped forward since the last one (0 for none, and for the first).
    std::int64_t read(std::int64_t serverSeconds, Clock::time_point at);

    // The latest server time this run vouches for at `at`; nothing before
    // the first reading.
    std::optional<std::int64_t> ceiling(Clock::time_point at) const;

private:
    std::optional<std::int64_t> firstSeconds_; // moved on by every step
    Clock::time_point firstAt_{};
};

} // namespace qx::install
