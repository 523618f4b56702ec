#include "SettingsFile.h"

#include "EMyError.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace qx {
namespace {

constexpr int kLongestTimeout = 31'536'000;

std::string_view trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

class SettingsParser {
public:
    SettingsParser(std::string_view text, const std::string& fileName)
        : text_(text), fileName_(fileName) {}

    ProgramSettings parse() {
        ProgramSettings settings;
        settings.FileFound = true;
        bool inClient = false;
        std::size_t start = 0;
        while (start <= text_.size()) {
            ++lineNumber_;
            // An error names a key only when that key is on the failing line.
            key_.clear();
            const std::size_t end = std::min(text_.find('\n', start), text_.size());
            const std::string_view line = trim(text_.substr(start, end - start));
            start = end + 1;
            if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '!') {
                continue;
            }
            if (line.front() == '[') {
                if (line.back() != ']') {
                    fail("a section header must end with ']'");
                }
                inClient = trim(line.substr(1, line.size() - 2)) == "client";
                continue;
            }
            if (inClient) {
                readSetting(line, settings.Connection);
            }
        }
        return settings;
    }

private:
    void readSetting(std::string_view line, ConnectionSettings& settings) {
        const std::size_t equals = line.find('=');
        std::string key(trim(line.substr(0, equals)));
        std::replace(key.begin(), key.end(), '_', '-');
        key_ = key;
        const std::string_view raw =
            equals == std::string_view::npos ? std::string_view{} : trim(line.substr(equals + 1));

        if (key == "host") {
            settings.Server = text(raw);
        } else if (key == "port") {
            settings.Port = static_cast<std::uint16_t>(number(raw, 1, 65535));
        } else if (key == "user") {
            settings.Username = text(raw);
        } else if (key == "password") {
            settings.Password = text(raw);
        } else if (key == "database") {
            settings.Database = text(raw);
        } else if (key == "connect-timeout") {
            settings.ConnectionTimeout = static_cast<int>(number(raw, 1, kLongestTimeout));
        }
        // Other keys belong to other MySQL tools sharing [client].
    }

    // A value as option files write it: quoted or bare, with backslash escapes;
    // a bare value ends at a '#' comment.
    std::string text(std::string_view raw) {
        std::string value;
        char quote = 0;
        if (!raw.empty() && (raw.front() == '\'' || raw.front() == '"')) {
            quote = raw.front();
            raw.remove_prefix(1);
        }
        bool closed = false;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (quote != 0 && c == quote) {
                closed = true;
                const std::string_view after = trim(raw.substr(i + 1));
                if (!after.empty() && after.front() != '#') {
                    fail("unexpected text after the closing quote");
                }
                break;
            }
            if (quote == 0 && c == '#') {
                break;
            }
            if (c == '\\' && i + 1 < raw.size()) {
                value += unescape(raw[++i]);
            } else {
                value += c;
            }
        }
        if (quote != 0 && !closed) {
            fail("the value has no closing quote");
        }
        if (value.find('\0') != std::string::npos) {
            fail("the value contains a NUL character");
        }
        return quote != 0 ? value : std::string(trim(value));
    }

    static char unescape(char c) {
        switch (c) {
        case 'b':
            return '\b';
        case 't':
            return '\t';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 's':
            return ' ';
        default:
            return c;
        }
    }

    long number(std::string_view raw, long lowest, long highest) {
        const std::string value = text(raw);
        long parsed = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
            parsed < lowest || parsed > highest) {
            fail("expected a whole number from " + std::to_string(lowest) + " to " +
                 std::to_string(highest) + ", found '" + value + "'");
        }
        return parsed;
    }

    [[noreturn]] void fail(const std::string& problem) const {
        std::string where = fileName_ + ", line " + std::to_string(lineNumber_);
        if (!key_.empty()) {
            where += ", key '" + key_ + "'";
        }
        throw EMyError(errors::kClientUsage, "Bad settings file " + where + ": " + problem);
    }

    std::string_view text_;
    const std::string& fileName_;
    int lineNumber_ = 0;
    std::string key_;
};

void refuseWorldWritable([[maybe_unused]] const std::filesystem::path& path) {
#ifndef _WIN32
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && (status.st_mode & S_IWOTH)) {
        throw EMyError(errors::kClientUsage,
                       "Settings file " + path.string() +
                           " may be changed by any user of this machine and is not used; "
                           "remove that right (chmod o-w) and try again");
    }
#endif
}

} // namespace

ProgramSettings parseSettings(std::string_view text, const std::string& fileName) {
    return SettingsParser(text, fileName).parse();
}

ProgramSettings readSettingsFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return {};
    }
    const auto cannotRead = [&path] {
        return EMyError(errors::kClientUsage, "Cannot read settings file " + path.string());
    };
    // A folder opens and reads as empty, which would silently mean defaults.
    if (!std::filesystem::is_regular_file(path, error)) {
        throw cannotRead();
    }
    refuseWorldWritable(path);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw cannotRead();
    }
    // Read to the end by iterator: copying the stream buffer would count an
    // empty file, which means every default, as a failed read.
    const std::string contents(std::istreambuf_iterator<char>(file), {});
    if (file.bad()) {
        throw cannotRead();
    }
    return parseSettings(contents, path.string());
}

} // namespace qx
