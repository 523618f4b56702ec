/*
 * Runs one job on a second thread and brings its outcome back. mutex_ guards the status, flags and
 * error, while a stop request travels through stop_ alone. An error caught on that thread is kept
 * for takeOutcome to rethrow to its caller.
 */
#include "CheckThread.h"

#include <utility>

CheckThread::~CheckThread() {
    // stopRequested reads stop_, not the jthread's own stop source, so without this the join could
    // last as long as the work.
    requestStop();
}

void CheckThread::start(std::function<void(qx::install::CheckProgress&)> work,
                        std::function<void()> ended) {
    // Waits for ended to return too, so ended must not call start itself.
    if (thread_.joinable()) {
        thread_.join();
    }
    {
        const std::lock_guard lock(mutex_);
        running_ = true;
        hasOutcome_ = false;
        error_ = nullptr;
        status_.reset();
    }
    // A stop request cannot be withdrawn, so each run needs a new source.
    stop_ = std::stop_source();
    thread_ = std::jthread([this, work = std::move(work), ended = std::move(ended)] {
        std::exception_ptr error;
        try {
            work(*this);
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            running_ = false;
            hasOutcome_ = true;
            error_ = error;
        }
        endedSignal_.notify_all();
        ended();
    });
}

bool CheckThread::running() const {
    const std::lock_guard lock(mutex_);
    return running_;
}

bool CheckThread::waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return endedSignal_.wait_for(lock, limit, [this] { return !running_; });
}

bool CheckThread::hasOutcome() const {
    const std::lock_guard lock(mutex_);
    return hasOutcome_;
}

void CheckThread::takeOutcome() {
    std::exception_ptr error;
    {
        const std::lock_guard lock(mutex_);
        hasOutcome_ = false;
        // A second call finds no error and returns as after success.
        error = std::exchange(error_, nullptr);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

void CheckThread::requestStop() {
    stop_.request_stop();
}

std::optional<qx::install::CheckStatus> CheckThread::lastStatus() const {
    const std::lock_guard lock(mutex_);
    return status_;
}

void CheckThread::report(const qx::install::CheckStatus& status) {
    const std::lock_guard lock(mutex_);
    status_ = status;
}

bool CheckThread::stopRequested() const {
    return stop_.stop_requested();
}
