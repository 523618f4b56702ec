#include "CheckStatusText.h"

#include "Catalogue.h"

#include <algorithm>

namespace qx::install {

std::string statusText(const CheckStatus& status, std::chrono::steady_clock::time_point now) {
    using text::Id;
    using text::say;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - status.since);
    // A status shown within the first second of its step (the window's first
    // line, drawn once the check has run a second) counts that second: a
    // wait of "0 seconds" reads as if nothing were waited for.
    const auto seconds = static_cast<unsigned long long>(std::max<long long>(elapsed.count(), 1));
    const std::string duration = text::saySeconds(seconds);
    switch (status.step) {
    case CheckStatus::Step::Connecting:
        return say(Id::StatusConnecting, {status.host, std::to_string(status.port), duration});
    case CheckStatus::Step::WaitingForInstaller:
        if (status.connection == 0 || status.account.empty()) {
            return say(Id::StatusWaitingForUnseenInstaller, {duration});
        }
        return say(Id::StatusWaitingForInstaller,
                   {std::to_string(status.connection), status.account, duration});
    case CheckStatus::Step::WaitingForLock:
        return say(Id::StatusWaitingForLock, {duration});
    case CheckStatus::Step::ServerSilent:
        return say(Id::StatusServerSilent,
                   {std::to_string(seconds), std::to_string(status.limitSeconds)});
    case CheckStatus::Step::RunningScript:
        return say(Id::StatusRunningScript, {duration});
    }
    return {};
}

} // namespace qx::install
