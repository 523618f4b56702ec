#pragma once

#include <cstdint>

namespace qx::sim {

// The schedule's one source of choices (splitmix64): the same seed makes the
// same choices on every machine, so a seed replays a schedule exactly.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. count-1
    int below(int count) { return static_cast<int>(next() % static_cast<std::uint64_t>(count)); }
    // low .. high, both included
    int between(int low, int high) { return low + below(high - low + 1); }
    bool chance(int percent) { return below(100) < percent; }

private:
    std::uint64_t state_;
};

} // namespace qx::sim
