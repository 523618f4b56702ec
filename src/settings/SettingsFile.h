#pragma once

#include "ConnectionSettings.h"
#include "install/InstallSettings.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace qx {

// What the settings file tells the program: the session's settings and the
// install check's own options.
struct ProgramSettings {
    ConnectionSettings Connection;
    InstallSettings Install;
    bool FileFound = false; // false: no file, every value is a built-in default
};

// Parses option-file text. Keys outside [client] and unknown keys are ignored;
// a value that does not parse raises EMyError naming the file, line and key.
ProgramSettings parseSettings(std::string_view text, const std::string& fileName);

// Reads the file; a missing file gives the defaults. On POSIX a file that any
// user may write is refused, since it carries the password.
ProgramSettings readSettingsFile(const std::filesystem::path& path);

} // namespace qx
