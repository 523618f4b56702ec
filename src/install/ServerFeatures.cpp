#include "ServerFeatures.h"

#include <charconv>

namespace qx::install {

bool knowsLockWaitTimeout(std::string_view serverVersion) {
    // "5.1.73-log", "8.0.36", and MariaDB's "5.5.5-10.11.6-MariaDB" (a 5.5
    // prefix that older clients need) all start with major.minor.
    int major = 0;
    int minor = 0;
    const char* end = serverVersion.data() + serverVersion.size();
    auto [afterMajor, majorError] = std::from_chars(serverVersion.data(), end, major);
    if (majorError != std::errc{} || afterMajor == end || *afterMajor != '.') {
        return true;
    }
    if (std::from_chars(afterMajor + 1, end, minor).ec != std::errc{}) {
        return true;
    }
    return major > 5 || (major == 5 && minor >= 5);
}

std::string lockWaitBound(int seconds, std::string_view serverVersion) {
    if (!knowsLockWaitTimeout(serverVersion)) {
        return {};
    }
    return "SET SESSION lock_wait_timeout = " + std::to_string(seconds) + ";";
}

} // namespace qx::install
