#pragma once

#include "CheckProgress.h"

#include <chrono>
#include <optional>
#include <string>

// The install check's progress without a window: nothing for a quick check;
// once it has run for a second, one line on standard error saying what it
// waits for, and one more every ten seconds while it lasts, each led by the
// program's title so a log tells them from a failure's text. Never asked to
// stop.
class StatusOnStandardError final : public qx::install::CheckProgress {
public:
    explicit StatusOnStandardError(std::string title) : title_(std::move(title)) {}

    void report(const qx::install::CheckStatus& status) override;
    bool stopRequested() const override { return false; }

private:
    std::string title_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> lastLine_;
};
