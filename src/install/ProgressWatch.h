#pragma once

#include "CheckProgress.h"
#include "InstallSettings.h"
#include "LockHolder.h"
#include "TMyConnection.h"
#include "WaitWatch.h"

#include <optional>

namespace qx::install {

// Watches every wait of a session for as long as it lives: tells the check's
// progress what the session waits for, and ends the wait when the person
// asked to stop. The first wait after a stop ends at once; the session is
// then lost, and the waits of ending it the way a lost session is ended
// (reopen, end our statement on the server if it holds the installers' lock)
// run on for a short grace only, so a stop ends the program within about two
// seconds even where the server does not answer.
class ProgressWatch final : public WaitWatch {
public:
    static constexpr std::chrono::milliseconds kStopGrace{1200};

    ProgressWatch(TMyConnection& connection, CheckProgress& progress);
    ~ProgressWatch() override;
    ProgressWatch(const ProgressWatch&) = delete;
    ProgressWatch& operator=(const ProgressWatch&) = delete;

    void connecting(const std::string& host, unsigned port);
    // The statements from now on may wait lockWaitSeconds for locks (0: none)
    // and readTimeoutSeconds more for the server; while they are within their
    // lock wait, they are doing `step`.
    void statements(CheckStatus::Step step, const InstallSettings& settings, bool locks = true);
    // The installers' lock is awaited (step WaitingForInstaller) and this is
    // its holder as last seen.
    void installerHolds(const LockHolder& holder);

    bool stopRequested() const { return progress_.stopRequested(); }

    bool keepWaiting(net::Clock::time_point silentSince) override;

private:
    TMyConnection& connection_;
    CheckProgress& progress_;
    CheckStatus status_;
    CheckStatus::Step step_ = CheckStatus::Step::Connecting;
    bool connecting_ = true;
    int lockWaitSeconds_ = 0;
    int readTimeoutSeconds_ = 0;
    std::optional<net::Clock::time_point> stopSeen_;
};

} // namespace qx::install
