#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qx {

// A file name as a settings file writes it, turned into the name the file
// system opens, as the mariadb client of the same system opens it. On Windows
// a name from Unicode text (UTF-8 or UTF-16) converts from UTF-8 and any other
// name is in the system's ANSI code page (936 on a Chinese desktop), both
// through the wide file API; elsewhere the bytes are the name.
std::filesystem::path fileNameFromSettings(std::string_view bytes, bool unicodeText);

// A path as UTF-8 for a message: on Windows from its wide form; elsewhere its
// bytes when they are UTF-8, else read as GBK (a name from a GBK file).
std::string pathText(const std::filesystem::path& path);

} // namespace qx
