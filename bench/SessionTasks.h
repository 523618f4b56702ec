#pragma once

#include "SettingsFile.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace qx::bench {

// Connects, runs the script file as one statement text and reads every answer,
// as the installer runs its setup script.
void executeScript(const ConnectionSettings& settings, const std::filesystem::path& script);

// Opens "select * from <table>" with the whole result fetched; returns the row count.
std::size_t fetchTable(const ConnectionSettings& settings, const std::string& table);

// The floor: on an open session, drops the six tables and then runs the script,
// printing the wall seconds of the script alone and this process's CPU seconds
// during it.
void timeScriptOnOpenSession(const ConnectionSettings& settings,
                             const std::filesystem::path& script);

// The server's own account: drops the six tables, runs the script with
// profiling on and prints the sum of the durations the server recorded for its
// statements, and how many there were. The server keeps at most 100, so a
// longer script is refused.
void profileScript(const ConnectionSettings& settings, const std::filesystem::path& script);

} // namespace qx::bench
