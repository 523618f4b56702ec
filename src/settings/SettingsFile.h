#pragma once

#include "ConnectionSettings.h"
#include "EMyError.h"
#include "OptionFile.h"
#include "install/InstallSettings.h"

#include <filesystem>
#include <string_view>

namespace qx {

// What the settings file tells the program: the session's settings and the
// install check's own options.
struct ProgramSettings {
    ConnectionSettings Connection;
    InstallSettings Install;
    bool FileFound = false; // false: no file, every value is a built-in default
};

// The groups read, in this order of precedence: the mariadb client's, then the
// program's own, which holds only options the client does not know.
inline constexpr std::string_view kSettingsGroups[] = {"client", "client-server", "client-mariadb",
                                                       "qxinstall"};

// Parses a settings file's bytes as the mariadb client reads an option file
// (see OptionFile.h), then takes the options this program uses; the last
// value of an option wins. An option the client does not know, in a client
// group, is refused as the client refuses it; one the client knows and this
// program does not use is passed over, so the same file serves both. User and
// database names become latin1 bytes, the session's character set; a name
// latin1 cannot hold is refused. The password keeps the file's bytes. Every
// refusal is EMyError naming the file, line and key, never a value.
ProgramSettings parseSettings(std::string_view bytes, const std::filesystem::path& file,
                              const OptionFileAccess& access);

// The file system as !include sees it: like the settings file itself, a file
// that any user may change is refused on POSIX.
OptionFileAccess fileSystemAccess();

// Reads the file; a missing file gives the defaults with FileFound false. On
// POSIX a file that any user may write is refused, since it carries the
// password.
ProgramSettings readSettingsFile(const std::filesystem::path& path);

// The error with a line added when no settings file was found, so a failure
// against the built-in defaults says where they came from.
EMyError withSettingsNote(const EMyError& error, const ProgramSettings& settings,
                          const std::filesystem::path& path);

} // namespace qx
