#pragma once

#include "CheckProgress.h"

#include <chrono>
#include <optional>

// The install check's progress without a window: nothing for a quick check;
// once it has run for a second, one line on standard error saying what it
// waits for, and one more every ten seconds while it lasts. Never asked to
// stop.
class StatusOnStandardError final : public qx::install::CheckProgress {
public:
    void report(const qx::install::CheckStatus& status) override;
    bool stopRequested() const override { return false; }

private:
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> lastLine_;
};
