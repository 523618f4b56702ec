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

// The floor: on one open session, `rounds` times drops the six tables and then
// runs the script, printing per run the wall seconds of the script alone and
// this process's CPU seconds during it.
void timeScriptOnOpenSession(const ConnectionSettings& settings,
                             const std::filesystem::path& script, int rounds);

} // namespace qx::bench
