#pragma once

#include "InstallSettings.h"
#include "TMyConnection.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qx::install {

// The session that holds the database's install lock, as far as this account
// may see it: its own connections always, other accounts' with the PROCESS
// right.
struct LockHolder {
    std::optional<std::uint64_t> connection; // nothing: the lock is free by now
    bool visible = false;
    std::string command; // "Sleep" between statements, "Query" while one runs
    std::uint64_t idleSeconds = 0;
    std::string account; // 'user'@'host'
    bool mayNotEnd = false;
};

// Looks at the holder of the named lock lockName (an SQL expression) and ends
// it when it is an installer whose client vanished: idle between statements
// for longer than any live installer waits for an answer (read-timeout), so
// its workstation lost power or its network went silent while it held the
// lock. A live installer waits for its answers and is never idle that long.
// Returns the holder as it was seen; once ended, the next GET_LOCK takes the
// lock.
LockHolder lookAtHolder(TMyConnection& connection, std::string_view lockName,
                        const InstallSettings& settings,
                        std::chrono::steady_clock::time_point deadline);

// The advice about a holder that outlasted the wait: which connection, what it
// does, and the KILL that ends it. Empty when the holder is not known.
std::string holderAdvice(const LockHolder& holder, const InstallSettings& settings);

} // namespace qx::install
