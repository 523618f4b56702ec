#include "SessionLimits.h"

#include "ServerFeatures.h"

namespace qx::install {

std::string answersUncut() {
    return "SET SESSION " + std::string(kAnswersUncut) + ";";
}

std::string probeSessionSettings(int lockWaitSeconds, std::string_view serverVersion) {
    std::string settings = "SET SESSION ";
    if (knowsLockWaitTimeout(serverVersion)) {
        settings += "lock_wait_timeout = " + std::to_string(lockWaitSeconds) + ", ";
    }
    return settings + std::string(kAnswersUncut) + ";";
}

} // namespace qx::install
