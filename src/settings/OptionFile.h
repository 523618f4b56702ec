#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// One option line of a group that was asked for, as the mariadb client's
// option-file reader leaves it: the name as written, and the value after
// trimming, quote removal and escapes (none when the line has no '=').
struct OptionLine {
    std::string File;
    int Line = 0;
    std::string Group; // as asked for, in lower case
    std::string Name;
    std::optional<std::string> Value;
    bool MarkedUnicode = false; // the file had a Unicode byte-order mark
    bool UnicodeText = false;   // marked, or UTF-8 throughout: its names are Unicode
};

// How !include and !includedir reach other files. The real one reads the file
// system; tests and the fuzzer pass their own.
struct OptionFileAccess {
    // The file's bytes, or nullopt when it does not exist. May throw EMyError.
    std::function<std::optional<std::string>(const std::filesystem::path&)> ReadFile;
    // The folder's files, or nullopt when it cannot be listed.
    std::function<std::optional<std::vector<std::filesystem::path>>(const std::filesystem::path&)>
        ListFolder;
};

// Reads option-file text with the mariadb client's rules and returns the
// option lines of the given groups (lower-case names; a file's group names
// match in any case), in file order with included files in place. Anything
// the client refuses, and a few things it passes over silently that would
// drop settings without a word (a missing included file, a NUL byte, text
// that is not Unicode after its mark), raise EMyError naming file and line.
std::vector<OptionLine> readOptionText(std::string_view bytes, const std::filesystem::path& file,
                                       std::span<const std::string_view> groups,
                                       const OptionFileAccess& access);

// Error text for a bad line: "Bad settings file F, line N[, key 'K']: problem".
std::string settingsProblem(const std::string& file, int line, std::string_view key,
                            std::string_view problem);

} // namespace qx
