#pragma once

#include "Reports.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// qxinstall --verify: how the database's six tables stand against the
// built-in defaults, read in one session that changes nothing; no window.
namespace qx::verify {

struct VerifyRequest {
    Format format = Format::Text;
    std::optional<std::filesystem::path> output;
};

// Whether the command line asks for the verify mode; without it the program
// is the installer window, whatever else the line holds.
bool asked(std::span<const std::string> arguments);

// The verify mode's options; raises std::invalid_argument with the usage
// text on anything else.
VerifyRequest parseRequest(std::span<const std::string> arguments);

// Runs the verify mode with the settings file at settings; returns the exit
// code: 0 the tables are as shipped, 1 they differ (changed, unfinished,
// missing, another installer at work), 2 the check itself failed.
int runVerify(std::span<const std::string> arguments, const std::filesystem::path& settings);

// The command line as UTF-8 (Windows hands it over in its ANSI code page).
std::vector<std::string> commandLine(int argc, char** argv);

} // namespace qx::verify
