/*
 * Turns a 64-bit seed into a test plan for installer runs against one server or a cluster, and
 * turns that plan into one line of text. fromSeed draws from two generators seeded from the same
 * number: one for the basic shape and the faults, the other for clones, clocks, late crash news
 * and the node count. Each draw moves its generator on, so a draw added or moved shifts the values
 * after it in that stream. describe formats the finished plan and draws nothing.
 */
#include "Schedule.h"

namespace qx::sim {

std::string faultName(FaultKind kind) {
    switch (kind) {
    case FaultKind::DropBefore:
        return "drop-before";
    case FaultKind::DropAfter:
        return "drop-after";
    case FaultKind::Refuse:
        return "refuse";
    case FaultKind::Silence:
        return "silence";
    case FaultKind::Malformed:
        return "malformed";
    case FaultKind::Stop:
        return "stop";
    case FaultKind::Crash:
        return "crash";
    case FaultKind::SiteLock:
        return "site-lock";
    }
    // Reached only by a value outside the enumerators; with no default case, a compiler can warn
    // when a new kind lacks its name here.
    return "?";
}

Schedule Schedule::fromSeed(std::uint64_t seed) {
    Random random(seed ^ 0x5EEDu);
    Schedule s;
    s.seed = seed;
    s.cluster = seed % 3 == 2;
    // The && skips the draw on a single server, so clusters and single servers use up different
    // numbers of draws from here on.
    s.balancer = s.cluster && random.chance(40);
    s.namedLocksRefused = s.cluster && random.chance(25);
    s.installers = random.between(1, 3);
    s.runs = random.between(1, 2);
    s.start = random.below(4);
    s.lockWait = random.between(2, 12);
    // Read-timeout below, at and above the lock wait: the defaults are 30 and 60.
    s.readTimeout = random.between(1, 2 * s.lockWait);
    // Low numbers collide after a restart; high ones pass 2^32.
    const int ids = random.below(10);
    // About six seeds in ten start at 1 to 8, three at 100 to 999 and one at 4294967293 to
    // 4294967295, where a few connections are enough to pass 2^32.
    s.firstId = ids < 6   ? 1 + random.below(8)
                : ids < 9 ? 100 + random.below(900)
                          : (1ULL << 32) - 1 - random.below(3);
    // Two chances in ten give no fault; otherwise a second draw splits 8 to 2 between one fault
    // and two, so about 20, 64 and 16 percent.
    const int faults = random.below(10) < 2 ? 0 : random.below(10) < 8 ? 1 : 2;
    for (int f = 0; f < faults; ++f) {
        Fault fault;
        fault.atQuery = random.between(1, 14 * s.installers);
        // The bound must match the number of FaultKind enumerators, or a new kind would not be
        // drawn.
        fault.kind = static_cast<FaultKind>(random.below(8));
        fault.afterApply = random.chance(50);
        fault.noticed = random.chance(60);
        fault.choice = random.between(0, 1000);
        s.faults.push_back(fault);
    }
    Random world(seed ^ 0xA3C1D5u);
    s.clones = s.cluster && world.chance(35);
    if (s.cluster && world.chance(35)) {
        const int kind = world.below(3);
        s.secondClockAhead = kind == 0   ? 8 * 3600 * 1000LL  // left in UTC beside China
                             : kind == 1 ? -8 * 3600 * 1000LL // the other way round
                                         : 1000LL * world.between(-1200, 1200); // drift
    }
    s.crashNewsLate = world.chance(50);
    if (world.chance(10)) {
        s.stepNode = world.below(s.cluster ? 2 : 1);
        s.stepAt = world.between(0, 40000);
        s.stepBy = 1000LL * (world.chance(50) ? 1 : -1) * world.between(60, 7200);
    }
    // Drawn last, so the rest of the schedule is what the seed gave before.
    s.nodes = !s.cluster ? 1 : world.chance(30) ? 3 : 2;
    return s;
}

std::string Schedule::describe() const {
    std::string out =
        std::string(!cluster     ? "one server"
                    : nodes == 3 ? "three-node cluster"
                                 : "two-node cluster") +
        (clones ? " of clones" : "") + (balancer ? " behind a balancer" : "") +
        (namedLocksRefused ? ", named locks refused" : "") + ", " + std::to_string(installers) +
        " installer(s) x " + std::to_string(runs) + " run(s), start " +
        (start == 0   ? "empty"
         : start == 1 ? "installed"
         : start == 2 ? "interrupted"
                      : "cleaned up") +
        (secondClockAhead != 0
             ? std::string(nodes == 3 ? ", the other nodes' clocks " : ", second node's clock ") +
                   std::to_string(secondClockAhead / 1000) + " s ahead"
             : "") +
        (stepAt >= 0
             ? ", node " + std::to_string(stepNode) + "'s clock stepped " +
                   std::to_string(stepBy / 1000) + " s at " + std::to_string(stepAt / 1000) + " s"
             : "") +
        ", lock-wait-timeout " + std::to_string(lockWait) + ", read-timeout " +
        std::to_string(readTimeout) + ", connections from " + std::to_string(firstId);
    for (const Fault& fault : faults) {
        out += "; at query " + std::to_string(fault.atQuery) + ": " + faultName(fault.kind) +
               (fault.afterApply ? " after" : " before") + (fault.noticed ? "" : " unnoticed") +
               " #" + std::to_string(fault.choice);
    }
    return out;
}

} // namespace qx::sim
