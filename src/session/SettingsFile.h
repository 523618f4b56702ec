#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

class TMyConnection;

namespace qx {

// The connection settings a deployment may change, read from the [client]
// section of a MySQL option file.
struct ConnectionSettings {
    std::string host; // empty: keep the session's default (this machine's host name)
    std::uint16_t port = 3308;
    std::string user = "root";
    std::string password;
    std::string database = "velmora";
    int connectTimeout = 15; // seconds
};

// Parses option-file text. Keys outside [client] and unknown keys are ignored;
// a value that does not parse raises EMyError naming the file, line and key.
ConnectionSettings parseSettings(std::string_view text, const std::string& fileName);

// Reads the file; a missing file gives the defaults. On POSIX a file that any
// user may write is refused, since it carries the password.
ConnectionSettings readSettingsFile(const std::filesystem::path& path);

void applySettings(const ConnectionSettings& settings, TMyConnection& connection);

} // namespace qx
