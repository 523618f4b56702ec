#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qx::bench {

// Writes the exact bytes the session sends for these lines, so the mariadb
// client can load the same text.
void writeScriptFile(const std::filesystem::path& path, const std::vector<std::string>& lines);

// Reads such a file back as lines. Lines are read one at a time so the file is
// never held twice; joining them again gives the file's bytes.
std::vector<std::string> readScriptFile(const std::filesystem::path& path);

} // namespace qx::bench
