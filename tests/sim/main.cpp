/*
 * Turns the command line into a list of seeds, then takes them one at a time: each seed gives a
 * schedule, the schedule is simulated, and the harms that come back are printed and tallied by
 * invariant. The failure count built up in that loop decides how much is printed for a later
 * failure and also the exit status. That status is 0 when no schedule failed, 1 when at least one
 * did, and 2 when the arguments could not be read, in which case nothing is simulated.
 */
#include "Simulation.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// Runs the install check under many seeded schedules and reports the first
// schedule that breaks one of its promises, with the command that replays it.
//
//   install_simulation [--seeds N] [--from S]      N schedules from seed S
//   install_simulation --seed-list S,S,...         the schedules of those seeds
//   install_simulation --seed N [--trace]          one schedule, and what happened in it
int main(int argc, char** argv) {
    std::uint64_t from = 1;
    std::uint64_t count = 10000;
    std::vector<std::uint64_t> listed;
    bool trace = false;
    bool single = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last matches none of the value branches, so it
        // ends up rejected as an unknown argument.
        const bool hasValue = i + 1 < argc;
        if (arg == "--seeds" && hasValue) {
            count = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--from" && hasValue) {
            from = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--seed" && hasValue) {
            from = std::strtoull(argv[++i], nullptr, 10);
            count = 1;
            single = true;
        } else if (arg == "--seed-list" && hasValue) {
            // After each number next rests on the character that stopped the parse, and the step
            // skips it only if it is a comma. For "3,7" that reads 3, skips the comma, reads 7 and
            // stops at the terminator. In "3x" the x is not skipped, so the next parse consumes
            // nothing and the list is refused.
            for (char* next = argv[++i]; *next != '\0'; next += *next == ',' ? 1 : 0) {
                char* end = next;
                listed.push_back(std::strtoull(next, &end, 10));
                if (end == next) {
                    std::fprintf(stderr, "install_simulation: no seed at %s\n", next);
                    return 2;
                }
                next = end;
            }
        } else if (arg == "--trace") {
            trace = true;
        } else {
            std::fprintf(stderr, "install_simulation: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> seen; // first seed, count
    int failures = 0;
    double simulatedHours = 0;
    std::vector<std::uint64_t> seeds = listed;
    // A non-empty seed list takes precedence: the condition is then false from the start and the
    // range adds nothing.
    for (std::uint64_t seed = from; listed.empty() && seed < from + count; ++seed) {
        seeds.push_back(seed);
    }
    for (const std::uint64_t seed : seeds) {
        const auto schedule = qx::sim::Schedule::fromSeed(seed);
        auto outcome = qx::sim::simulate(schedule, trace || single);
        simulatedHours += static_cast<double>(outcome.simulated) / 3.6e6;
        const bool failed = !outcome.harms.empty();
        for (const auto& harm : outcome.harms) {
            // A new entry starts as a pair of zeros, so a zero count marks the first sighting.
            // First means first in run order, which for a listed set need not be the smallest
            // seed.
            auto& [first, times] = seen[harm.invariant];
            if (times++ == 0) {
                first = seed;
            }
        }
        // The count goes up only at the end of the loop body, so it is still zero here for the
        // first failing schedule, which gets the full report.
        if (single || (failed && failures == 0)) {
            if (failed || single) {
                std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed),
                            schedule.describe().c_str());
            }
            for (const auto& harm : outcome.harms) {
                std::printf("  %s: %s\n", harm.invariant.c_str(), harm.detail.c_str());
            }
            if (trace || single) {
                for (const auto& line : outcome.trace) {
                    std::printf("    %s\n", line.c_str());
                }
            }
            if (failed) {
                std::printf("  replay: install_simulation --seed %llu --trace\n",
                            static_cast<unsigned long long>(seed));
            }
        } else if (failed) {
            // Every further failure in a line, to replay or to keep as a case.
            std::printf("seed %llu:", static_cast<unsigned long long>(seed));
            for (const auto& harm : outcome.harms) {
                std::printf(" %s", harm.invariant.c_str());
            }
            std::printf("\n");
        }
        failures += failed ? 1 : 0;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("install_simulation: %zu schedules from seed %llu in %.1f s (%.0f simulated "
                "hours), %d failed\n",
                seeds.size(), static_cast<unsigned long long>(seeds.empty() ? 0 : seeds.front()),
                wall, simulatedHours, failures);
    for (const auto& [invariant, firstAndTimes] : seen) {
        std::printf("  %-28s %6llu schedules, first seed %llu\n", invariant.c_str(),
                    static_cast<unsigned long long>(firstAndTimes.second),
                    static_cast<unsigned long long>(firstAndTimes.first));
    }
    return failures > 0 ? 1 : 0;
}
