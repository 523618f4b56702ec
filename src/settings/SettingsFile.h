#pragma once

#include "ConnectionSettings.h"
#include "EMyError.h"
#include "OptionFile.h"
#include "install/InstallSettings.h"

#include <filesystem>
#include <optional>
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
// database names become latin1 bytes, the session's character set, when
// latin1 can hold both; otherwise both are UTF-8 and the login announces utf8
// (see ConnectionSettings). Names come from Unicode text in a Unicode file and
// from the system's ANSI code page in any other. The password keeps the
// file's bytes. File names open as the client opens them (FileNameText.h).
// The socket the mariadb client would use is worked out with builtInSocket as
// its built-in path. Every refusal is EMyError naming the file, line and key,
// never a value.
ProgramSettings parseSettings(std::string_view bytes, const std::filesystem::path& file,
                              const OptionFileAccess& access,
                              const std::filesystem::path& builtInSocket = {});

// The file system as !include sees it: like the settings file itself, a file
// that any user may change is refused on POSIX.
OptionFileAccess fileSystemAccess();

// Reads the file; a missing file gives the defaults with FileFound false. On
// POSIX a file that any user may write is refused, since it carries the
// password.
ProgramSettings readSettingsFile(const std::filesystem::path& path);

// A file beside the settings file that was probably meant to be it
// ("qxinstall.ini.txt", which Notepad makes and Windows shows without .txt).
std::optional<std::filesystem::path> nearMiss(const std::filesystem::path& path);

// The error of a failed open with lines saying which settings it used: for a
// connection failure (errors::meansConnectionFailure) the settings file read; when no file was
// found (any error), that the built-in defaults were used, the folder looked in, a near miss, and
// the server the defaults mean.
EMyError withSettingsNote(const EMyError& error, const ProgramSettings& settings,
                          const std::filesystem::path& path);

} // namespace qx
