// The settings file: text a deployment writes by hand. Every input must give
// settings within their ranges and option lines a small model of the rules
// agrees with, or an error that names the file, a line that exists and, when
// it names a key, a key that is on that line; and never the password.

#include "EMyError.h"
#include "OptionFile.h"
#include "SettingsFile.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

constexpr std::string_view kFileName = "fuzz.ini";

const qx::OptionFileAccess kNoFiles{
    .ReadFile = [](const std::filesystem::path&) { return std::optional<std::string>(); },
    .ListFolder =
        [](const std::filesystem::path&) {
            return std::optional<std::vector<std::filesystem::path>>();
        }};

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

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

bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == '\xA0';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The model: an option line sits on the line it names and starts with its
// name; a line without quotes, backslashes or '#' has a value exactly when
// it has an '=', and the value is the trimmed text after the first one.
void checkLines(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF") || text.starts_with("\xFF\xFE") ||
        text.starts_with("\xFE\xFF")) {
        return; // the line numbers are those of the decoded text
    }
    const std::string_view groups[] = {"client", "client-server", "client-mariadb", "qxinstall"};
    for (const auto& option : qx::readOptionText(text, std::string(kFileName), groups, kNoFiles)) {
        const std::string_view line = trim(lineOf(text, static_cast<std::size_t>(option.Line)));
        require(line.starts_with(option.Name));
        if (line.find_first_of("'\"\\#") != std::string_view::npos) {
            continue;
        }
        const std::size_t equals = line.find('=');
        require(option.Value.has_value() == (equals != std::string_view::npos));
        if (option.Value) {
            require(*option.Value == trim(line.substr(equals + 1)));
        }
    }
}

// No value may reach a message. The only text of the input a message may
// show is a key and an included file's name.
void checkNoValueShown(std::string_view message, const std::string& secret) {
    std::string shown(message);
    const std::size_t key = shown.find(", key '");
    // A key may itself hold "': ", the problem text never does.
    const std::size_t keyEnd = shown.rfind("': ");
    if (key != std::string::npos && keyEnd != std::string::npos) {
        shown.erase(key, keyEnd - key);
    }
    if (shown.find("included") == std::string::npos) {
        require(shown.find(secret) == std::string::npos);
    }
}

void checkError(std::string_view text, const EMyError& error, const std::string& secret) {
    const std::string_view message = error.what();
    require(error.ErrorCode() == qx::errors::kClientUsage);
    checkNoValueShown(message, secret);
    const std::string prefix = "Bad settings file " + std::string(kFileName);
    require(message.starts_with(prefix));
    if (!message.substr(prefix.size()).starts_with(", line ")) {
        return; // a problem of the whole file (its Unicode mark)
    }
    std::size_t lineNumber = 0;
    std::size_t at = prefix.size() + 7;
    while (at < message.size() && message[at] >= '0' && message[at] <= '9' &&
           lineNumber < 10'000'000) {
        lineNumber = lineNumber * 10 + static_cast<std::size_t>(message[at++] - '0');
    }
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    require(lineNumber >= 1 && lineNumber <= lines);
    const std::string_view keyIntro = ", key '";
    if (message.substr(at).starts_with(keyIntro) && !text.starts_with("\xFF\xFE") &&
        !text.starts_with("\xFE\xFF")) {
        const std::size_t keyStart = at + keyIntro.size();
        const std::size_t keyEnd = message.find("': ", keyStart);
        require(keyEnd != std::string_view::npos);
        require(lineOf(text, lineNumber).find(message.substr(keyStart, keyEnd - keyStart)) !=
                std::string_view::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    // A secret the raw input does not hold. Each 0x01 byte of the input
    // stands for it, so the fuzzer can put it into any value (a password
    // above all) of a line that fails; and it is the password set last.
    std::string secret = "s3cr3t";
    while (raw.find(secret) != std::string_view::npos) {
        secret += 'x';
    }
    std::string expanded;
    for (const char c : raw) {
        expanded += c == '\x01' ? secret : std::string(1, c);
    }
    const std::string_view input = expanded;
    const std::string text = expanded + "\n[client]\npassword=" + secret + "\n";
    try {
        checkLines(input);
    } catch (const EMyError& error) {
        checkError(input, error, secret);
    }
    try {
        const qx::ProgramSettings settings =
            qx::parseSettings(text, std::string(kFileName), kNoFiles);
        const qx::ConnectionSettings& connection = settings.Connection;
        require(connection.Port != 0 && connection.ConnectionTimeout >= 1 &&
                connection.ConnectionTimeout <= 43'200 && settings.Install.LockWaitTimeout >= 1);
        // Text after a UTF-16 mark is decoded in pairs, the password line too.
        require(connection.Password == secret || input.starts_with("\xFF\xFE") ||
                input.starts_with("\xFE\xFF"));
    } catch (const EMyError& error) {
        checkError(text, error, secret);
    }
    return 0;
}
