#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx::install {

// The installers' named lock on one server: one per database, held by a
// session and freed by the server when that session ends, however it ends.
// Named locks are limited to 64 characters; a database name may be as long.
inline constexpr std::string_view kNamedLock = "CONCAT('qxinstall:', LEFT(DATABASE(), 54))";

// SELECT GET_LOCK(...) waiting up to seconds on the server: 1 when taken.
inline std::string takeNamedLockQuery(int seconds) {
    return "SELECT GET_LOCK(" + std::string(kNamedLock) + ", " + std::to_string(seconds) + ")";
}

inline std::string releaseNamedLockStatement() {
    return "DO RELEASE_LOCK(" + std::string(kNamedLock) + ")";
}

// An expression that is 1 when the session numbered session holds the lock.
inline std::string namedLockHeldBy(std::uint64_t session) {
    return "COALESCE(IS_USED_LOCK(" + std::string(kNamedLock) + ") = " + std::to_string(session) +
           ", 0)";
}

} // namespace qx::install
