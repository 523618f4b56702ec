#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qx::verify {

// Where the verify mode's words go, in one place, so a build that must first
// reach a console (a windowed Windows program started from one) routes them
// there. Text is UTF-8.

// The report: to the file when one is named (replacing it), else to standard
// output. A file that cannot be written raises std::runtime_error naming it.
void writeReport(std::string_view report, const std::optional<std::filesystem::path>& file);

// A failure of the check itself, or a usage error: to standard error.
void writeProblem(std::string_view text);

} // namespace qx::verify
