#pragma once

#include "CheckProgress.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// One install check at a time on a thread of its own, so the window's loop
// stays free while the check waits on its server. The window thread starts
// it, reads what it last reported, asks it to stop and takes its outcome;
// the check's thread only runs the work and reports. Destroying the object
// stops a check still running and waits for it to end.
class CheckThread final : public qx::install::CheckProgress {
public:
    CheckThread() = default;
    ~CheckThread() override;
    CheckThread(const CheckThread&) = delete;
    CheckThread& operator=(const CheckThread&) = delete;

    // work runs on the new thread with this object as its progress; ended is
    // called on that thread when work has ended, its outcome kept.
    void start(std::function<void(qx::install::CheckProgress&)> work, std::function<void()> ended);
    bool running() const;
    // Waits up to `limit` for the running check to end; true when it has.
    bool waitFor(std::chrono::milliseconds limit);
    // Whether an outcome waits to be taken.
    bool hasOutcome() const;
    // Takes the ended check's outcome: returns when it succeeded, rethrows
    // its error otherwise.
    void takeOutcome();
    void requestStop();
    std::optional<qx::install::CheckStatus> lastStatus() const;

    void report(const qx::install::CheckStatus& status) override;
    bool stopRequested() const override;

private:
    mutable std::mutex mutex_;
    std::condition_variable endedSignal_;
    bool running_ = false;
    bool hasOutcome_ = false;
    std::exception_ptr error_;
    std::optional<qx::install::CheckStatus> status_;
    std::stop_source stop_;
    std::jthread thread_; // last: joined before the rest goes
};
