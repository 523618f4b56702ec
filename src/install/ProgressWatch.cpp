#include "ProgressWatch.h"

namespace qx::install {

ProgressWatch::ProgressWatch(TMyConnection& connection, CheckProgress& progress)
    : connection_(connection), progress_(progress) {
    connection_.WatchWaits(this);
}

ProgressWatch::~ProgressWatch() {
    connection_.WatchWaits(nullptr);
}

void ProgressWatch::connecting(const std::string& host, unsigned port) {
    connecting_ = true;
    status_ = {};
    status_.step = CheckStatus::Step::Connecting;
    status_.host = host;
    status_.port = port;
    progress_.report(status_);
}

void ProgressWatch::statements(CheckStatus::Step step, const InstallSettings& settings,
                               bool locks) {
    connecting_ = false;
    step_ = step;
    lockWaitSeconds_ = locks ? settings.LockWaitTimeout : 0;
    readTimeoutSeconds_ = settings.ReadTimeout;
    // Steps that last across statements count from here.
    status_ = {};
    status_.step = step;
}

void ProgressWatch::installerHolds(const LockHolder& holder) {
    status_.connection = holder.connection.value_or(0);
    status_.account = holder.account;
    progress_.report(status_);
}

bool ProgressWatch::keepWaiting(net::Clock::time_point silentSince) {
    const auto now = connection_.Now();
    if (progress_.stopRequested()) {
        if (!stopSeen_) {
            stopSeen_ = now;
            return false;
        }
        return now < *stopSeen_ + kStopGrace;
    }
    if (connecting_) {
        progress_.report(status_);
        return true;
    }
    // Within its lock wait a statement waits for another session (or runs
    // the script); beyond it, only a silent server or network keeps it.
    CheckStatus status;
    const auto lockWaitEnd = silentSince + std::chrono::seconds(lockWaitSeconds_);
    if (now < lockWaitEnd) {
        if (step_ == CheckStatus::Step::WaitingForLock) {
            status.step = step_;
            status.since = silentSince;
        } else {
            status = status_;
        }
    } else {
        status.step = CheckStatus::Step::ServerSilent;
        status.since = lockWaitEnd;
        status.limitSeconds = readTimeoutSeconds_;
    }
    progress_.report(status);
    return true;
}

} // namespace qx::install
