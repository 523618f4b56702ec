#pragma once

#include "Schedule.h"
#include "SimServer.h"

#include <string>
#include <vector>

namespace qx::sim {

// One seeded schedule: the program's own install check, run by several
// installers against the simulated server under the schedule's faults, and
// the install check's promises checked after every run.
struct Outcome {
    std::vector<Harm> harms;
    std::vector<std::string> trace; // what happened, in simulated time
    Millis simulated = 0;
};

Outcome simulate(const Schedule& schedule, bool keepTrace);

} // namespace qx::sim
