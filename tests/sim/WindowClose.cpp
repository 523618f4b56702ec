#include "WindowClose.h"

#include "SimRandom.h"

namespace qx::sim {

WindowClose WindowClose::fromSeed(std::uint64_t seed, int lockWait, int readTimeout) {
    Random random(seed ^ 0xC105EDu);
    WindowClose close;
    close.closes = random.chance(30);
    if (!close.closes) {
        return close;
    }
    // Anywhere in a run: in its first statements, its lock wait, its script,
    // the silences it waits out.
    // Most runs last a few seconds unless something waits.
    close.after = random.chance(60) ? random.between(0, 3000)
                                    : random.between(0, 1000 * 2 * (lockWait + readTimeout));
    close.dark = random.chance(50);
    close.darkFor = 1000 * random.between(1, 3 * (lockWait + readTimeout));
    return close;
}

std::string WindowClose::describe() const {
    if (!closes) {
        return "";
    }
    return "; window closed " + std::to_string(after) + " ms into installer 0's first run" +
           (dark ? ", the path dark for " + std::to_string(darkFor) + " ms from then" : "");
}

} // namespace qx::sim
