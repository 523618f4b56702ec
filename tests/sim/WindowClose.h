#pragma once

#include <cstdint>
#include <string>

namespace qx::sim {

// The person at the first installer's window closes it during its first
// run, at any point of it; the path to the server may go dark at that very
// moment (no packet gets through either way, and no new connect) and come
// back a while later. Drawn from a stream of its own, so the rest of a
// schedule is what the same seed gives without it.
struct WindowClose {
    bool closes = false;
    std::int64_t after = 0; // simulated milliseconds from the run's start
    bool dark = false;
    std::int64_t darkFor = 0; // milliseconds until the path is back

    static WindowClose fromSeed(std::uint64_t seed, int lockWait, int readTimeout);
    std::string describe() const;
};

} // namespace qx::sim
