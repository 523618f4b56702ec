#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qx::install {

// What the install check is doing, for a person watching it: since when, and
// the facts of that step.
struct CheckStatus {
    enum class Step {
        Connecting,          // host, port
        WaitingForInstaller, // another installer holds the lock: connection, account
        WaitingForLock,      // a table or metadata lock: another session, a backup
        ServerSilent,        // beyond the statement's lock wait: silent seconds of limit
        RunningScript,
    };
    Step step = Step::Connecting;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    std::string host;
    unsigned port = 0;
    std::uint64_t connection = 0; // the other installer's, 0 when it cannot be seen
    std::string account;
    int limitSeconds = 0; // read-timeout, for ServerSilent: since is when the lock wait ended
};

// The install check's window on the world, given by whoever runs it: where it
// reports its steps, and whether the person asked it to stop. Both may be
// called on the check's own thread only; an implementation hands them on to
// its window itself.
class CheckProgress {
public:
    virtual ~CheckProgress() = default;
    virtual void report(const CheckStatus& status) = 0;
    virtual bool stopRequested() const = 0;
};

} // namespace qx::install
