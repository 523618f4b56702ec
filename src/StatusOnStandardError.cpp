/*
 * Drops reports that come too early instead of holding them back for later.
 */
#include "StatusOnStandardError.h"

#include "CheckStatusText.h"
#include "forms/Console.h"

namespace {
constexpr std::chrono::seconds kFirstLineAfter{1};
constexpr std::chrono::seconds kLineEvery{10};
} // namespace

void StatusOnStandardError::report(const qx::install::CheckStatus& status) {
    const auto now = std::chrono::steady_clock::now();
    // Reports at 0.5, 1.2, 5 and 11.3 seconds print at 1.2 and 11.3.
    if (now - started_ < kFirstLineAfter || (lastLine_ && now - *lastLine_ < kLineEvery)) {
        return;
    }
    lastLine_ = now;
    qx::forms::writeLineForPerson(title_ + ": " + qx::install::statusText(status, now));
}
