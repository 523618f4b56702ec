// The settings file: text a deployment writes by hand. Every input must give
// settings within their ranges, or an error that names the file, a line that
// exists and, when it names a key, a key that is on that line.

#include "EMyError.h"
#include "SettingsFile.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

constexpr std::string_view kFileName = "fuzz.ini";

std::string_view lineOf(std::string_view text, std::size_t number) {
    for (std::size_t line = 1; line < number; ++line) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            return {};
        }
        text.remove_prefix(end + 1);
    }
    return text.substr(0, text.find('\n'));
}

void checkError(std::string_view text, const EMyError& error) {
    const std::string_view message = error.what();
    const std::string prefix = "Bad settings file " + std::string(kFileName) + ", line ";
    if (error.ErrorCode() != qx::errors::kClientUsage || !message.starts_with(prefix)) {
        std::abort();
    }
    std::size_t lineNumber = 0;
    std::size_t at = prefix.size();
    while (at < message.size() && message[at] >= '0' && message[at] <= '9' &&
           lineNumber < 10'000'000) {
        lineNumber = lineNumber * 10 + static_cast<std::size_t>(message[at++] - '0');
    }
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (lineNumber == 0 || lineNumber > lines) {
        std::abort();
    }
    const std::string_view keyIntro = ", key '";
    if (message.substr(at).starts_with(keyIntro)) {
        const std::size_t keyStart = at + keyIntro.size();
        const std::size_t keyEnd = message.find("': ", keyStart);
        if (keyEnd == std::string_view::npos) {
            std::abort();
        }
        // The key is named as read, with '_' written as '-'.
        std::string line(lineOf(text, lineNumber));
        std::replace(line.begin(), line.end(), '_', '-');
        if (line.find(message.substr(keyStart, keyEnd - keyStart)) == std::string::npos) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const qx::ConnectionSettings settings =
            qx::parseSettings(text, std::string(kFileName)).Connection;
        const auto hasNul = [](const std::string& value) {
            return value.find('\0') != std::string::npos;
        };
        if (settings.Port == 0 || settings.ConnectionTimeout < 1 ||
            settings.ConnectionTimeout > 31'536'000 || hasNul(settings.Server) ||
            hasNul(settings.Username) || hasNul(settings.Password) || hasNul(settings.Database)) {
            std::abort();
        }
    } catch (const EMyError& error) {
        checkError(text, error);
    }
    return 0;
}
