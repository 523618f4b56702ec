#pragma once

#include "EMyError.h"
#include "SettingsFile.h"

#include <optional>
#include <string>
#include <string_view>

namespace qx::test {

// Settings text read with no other files in reach: an !include is refused as
// missing.
inline ProgramSettings parseText(std::string_view text, const std::string& fileName = "f.ini") {
    const OptionFileAccess noFiles{
        .ReadFile = [](const std::filesystem::path&) { return std::optional<std::string>(); },
        .ListFolder =
            [](const std::filesystem::path&) {
                return std::optional<std::vector<std::filesystem::path>>();
            }};
    return parseSettings(text, fileName, noFiles);
}

// The message of the refusal, or nullopt when the text is accepted.
inline std::optional<std::string> refusalOf(std::string_view text,
                                            const std::string& fileName = "f.ini") {
    try {
        parseText(text, fileName);
        return std::nullopt;
    } catch (const EMyError& error) {
        return std::string(error.what());
    }
}

} // namespace qx::test
