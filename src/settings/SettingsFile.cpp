#include "SettingsFile.h"

#include "OptionNames.h"
#include "TextEncoding.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace qx {
namespace {

constexpr long kLongestConnectTimeout = 43'200; // the client's own ceiling
constexpr long kLongestLockWait = 31'536'000;

constexpr std::array kProgramOptions{
    KnownOption{"lock-wait-timeout", OptionValue::Required},
    KnownOption{"read-timeout", OptionValue::Required},
    KnownOption{"server-public-key-path", OptionValue::Required},
    KnownOption{"get-server-public-key", OptionValue::Switch},
};

// The client's options this program takes (besides the on/off ones).
bool usedHere(std::string_view name) {
    constexpr std::string_view kUsed[] = {
        "host",   "port",       "user",     "password", "database", "connect-timeout",
        "ssl-ca", "ssl-capath", "ssl-cert", "ssl-key"};
    return std::find(std::begin(kUsed), std::end(kUsed), name) != std::end(kUsed);
}

class SettingsBuilder {
public:
    explicit SettingsBuilder(const std::filesystem::path& file) : folder_(file.parent_path()) {
        settings_.FileFound = true;
    }

    void take(const OptionLine& line) {
        line_ = &line;
        const bool own = line.Group == kSettingsGroups[3];
        const ResolvedOption found =
            resolveOption(line.Name, own ? std::span<const KnownOption>(kProgramOptions)
                                         : mariadbClientOptions());
        using enum ResolvedOption::Outcome;
        if (found.Result == Ambiguous) {
            fail("the name is the start of more than one option");
        }
        if (found.Result == Unknown) {
            if (found.Loose) {
                return; // the client passes over an unknown loose- option
            }
            fail(own ? "[qxinstall] holds only lock-wait-timeout, read-timeout, "
                       "server-public-key-path and get-server-public-key"
                     : "the mariadb client has no such option and refuses the file");
        }
        const KnownOption& option = *found.Option;
        if (option.Value == OptionValue::Disabled) {
            fail("the option is compiled out of the mariadb client, which refuses it");
        }
        if (found.Via == ResolvedOption::Prefix::Maximum) {
            return; // a ceiling for later values, which only a command line gives
        }
        const std::optional<std::string> value = valueOf(option, found.Via);
        apply(option.Name, value);
    }

    ProgramSettings result() && { return std::move(settings_); }

private:
    // The value the option takes, checked as the client checks it; for a
    // switch "1" or "0".
    std::optional<std::string> valueOf(const KnownOption& option, ResolvedOption::Prefix via) {
        const std::optional<std::string>& written = line_->Value;
        if (via == ResolvedOption::Prefix::Skip || via == ResolvedOption::Prefix::Enable) {
            // "skip-x=0" means x on again, anything else after skip- means off.
            const bool zero = written && *written == "0";
            const bool on = (via == ResolvedOption::Prefix::Enable) != zero;
            if (option.Value == OptionValue::Switch) {
                return on ? "1" : "0";
            }
            if (option.Name == "password" && !on) {
                return std::string(); // skip-password: log in without one
            }
            if (!usedHere(option.Name)) {
                return std::nullopt; // the client's alone, as disable-pager
            }
            // The client would set the option to the text "0" or "1".
            fail("skip-, disable- and enable- only switch an on/off option");
        }
        switch (option.Value) {
        case OptionValue::Switch:
            return switchValue(written);
        case OptionValue::None:
            if (written) {
                fail("the option takes no value");
            }
            return std::nullopt;
        case OptionValue::Required:
            if (!written) {
                fail("the option needs a value: write " + std::string(option.Name) + "=...");
            }
            return written;
        default:
            return written;
        }
    }

    std::string switchValue(const std::optional<std::string>& written) {
        if (!written || written->starts_with('1')) {
            return "1";
        }
        if (written->starts_with('0')) {
            return "0";
        }
        std::string lower(*written);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        if (lower == "true" || lower == "on") {
            return "1";
        }
        if (lower == "false" || lower == "off") {
            return "0";
        }
        fail("expected 1, 0, on, off, true or false");
    }

    void apply(std::string_view name, const std::optional<std::string>& value) {
        ConnectionSettings& connection = settings_.Connection;
        TlsSettings& tls = connection.Tls;
        if (name == "host") {
            connection.Server = *value;
        } else if (name == "port") {
            connection.Port = static_cast<std::uint16_t>(number(*value, 1, 65535));
        } else if (name == "user") {
            connection.Username = latin1Name(*value);
        } else if (name == "database") {
            connection.Database = latin1Name(*value);
        } else if (name == "password") {
            if (!value) {
                fail("a password line without '=' makes the mariadb client ask for the "
                     "password; this program cannot ask: write password=...");
            }
            connection.Password = *value;
        } else if (name == "connect-timeout") {
            connection.ConnectionTimeout =
                static_cast<int>(number(*value, 1, kLongestConnectTimeout));
        } else if (name == "ssl") {
            tls.Enabled = *value == "1";
        } else if (name == "ssl-verify-server-cert") {
            tls.VerifyServerCertificate = *value == "1";
        } else if (name == "ssl-ca" || name == "ssl-capath" || name == "ssl-cert" ||
                   name == "ssl-key") {
            // As in the client, naming a certificate or key switches TLS on;
            // a later skip-ssl switches it off again.
            tls.Enabled = true;
            std::filesystem::path& target = name == "ssl-ca"       ? tls.Ca
                                            : name == "ssl-capath" ? tls.CaPath
                                            : name == "ssl-cert"   ? tls.Certificate
                                                                   : tls.Key;
            target = fromSettingsFolder(*value);
        } else if (name == "lock-wait-timeout") {
            settings_.Install.LockWaitTimeout =
                static_cast<int>(number(*value, 1, kLongestLockWait));
        } else if (name == "read-timeout") {
            settings_.Install.ReadTimeout = static_cast<int>(number(*value, 1, kLongestLockWait));
        } else if (name == "server-public-key-path") {
            connection.ServerPublicKeyPath = fromSettingsFolder(*value);
        } else if (name == "get-server-public-key") {
            connection.GetServerPublicKey = *value == "1";
        }
        // Every other option is the client's alone.
    }

    std::filesystem::path fromSettingsFolder(const std::string& value) const {
        const std::filesystem::path path(value);
        return path.empty() || path.is_absolute() ? path : folder_ / path;
    }

    // The session speaks latin1. UTF-8 text (marked as Unicode, or valid
    // UTF-8 beyond ASCII) becomes latin1; other bytes are the system's ANSI
    // code page and are sent as written, as the client sends them.
    std::string latin1Name(const std::string& value) {
        const bool ascii = std::all_of(value.begin(), value.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii || (!line_->MarkedUnicode && !isValidUtf8(value))) {
            return value;
        }
        auto latin1 = utf8ToLatin1(value);
        if (!latin1) {
            fail("the name has characters that latin1, the session's character set, cannot "
                 "hold; it would reach the server garbled");
        }
        return std::move(*latin1);
    }

    // A whole number as the client reads one: digits, with an optional
    // leading '+' and one suffix K, M, G, T, P or E (powers of 1024).
    long number(const std::string& text, long lowest, long highest) {
        std::string_view digits = text;
        if (digits.starts_with('+')) {
            digits.remove_prefix(1);
        }
        unsigned long long value = 0;
        std::size_t at = 0;
        for (; at < digits.size() && digits[at] >= '0' && digits[at] <= '9'; ++at) {
            value = std::min<unsigned long long>(
                value * 10 + static_cast<unsigned>(digits[at] - '0'), 1ULL << 62);
        }
        bool valid = at > 0;
        if (valid && at < digits.size()) {
            const std::string_view suffixes = "kmgtpe";
            const char letter = static_cast<char>(digits[at] | 0x20);
            const std::size_t power = suffixes.find(letter);
            valid = at + 1 == digits.size() && power != std::string_view::npos;
            for (std::size_t i = 0; valid && i <= power; ++i) {
                value = std::min<unsigned long long>(value * 1024, 1ULL << 62);
            }
        }
        if (!valid || value < static_cast<unsigned long long>(lowest) ||
            value > static_cast<unsigned long long>(highest)) {
            fail("expected a whole number from " + std::to_string(lowest) + " to " +
                 std::to_string(highest));
        }
        return static_cast<long>(value);
    }

    [[noreturn]] void fail(const std::string& problem) const {
        throw EMyError(errors::kClientUsage,
                       settingsProblem(line_->File, line_->Line, line_->Name, problem));
    }

    std::filesystem::path folder_;
    ProgramSettings settings_;
    const OptionLine* line_ = nullptr;
};

std::optional<std::string> readBytes(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return std::nullopt;
    }
    const auto cannotRead = [&path] {
        return EMyError(errors::kClientUsage, "Cannot read settings file " + path.string());
    };
    // A folder opens and reads as empty, which would silently mean defaults.
    if (!std::filesystem::is_regular_file(path, error)) {
        throw cannotRead();
    }
#ifndef _WIN32
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && (status.st_mode & S_IWOTH)) {
        throw EMyError(errors::kClientUsage,
                       "Settings file " + path.string() +
                           " may be changed by any user of this machine and is not used; "
                           "remove that right (chmod o-w) and try again");
    }
#endif
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw cannotRead();
    }
    // Read to the end by iterator: copying the stream buffer would count an
    // empty file, which means every default, as a failed read.
    std::string contents(std::istreambuf_iterator<char>(file), {});
    if (file.bad()) {
        throw cannotRead();
    }
    return contents;
}

std::optional<std::vector<std::filesystem::path>> listFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->is_regular_file(error)) {
            files.push_back(entry->path());
        }
    }
    if (error) {
        return std::nullopt;
    }
    return files;
}

} // namespace

ProgramSettings parseSettings(std::string_view bytes, const std::filesystem::path& file,
                              const OptionFileAccess& access) {
    SettingsBuilder builder(file);
    const auto lines = readOptionText(bytes, file, kSettingsGroups, access);
    // The client's groups first, then the program's own.
    for (const bool own : {false, true}) {
        for (const OptionLine& line : lines) {
            if ((line.Group == kSettingsGroups[3]) == own) {
                builder.take(line);
            }
        }
    }
    return std::move(builder).result();
}

OptionFileAccess fileSystemAccess() {
    return {.ReadFile = readBytes, .ListFolder = listFolder};
}

ProgramSettings readSettingsFile(const std::filesystem::path& path) {
    const auto bytes = readBytes(path);
    if (!bytes) {
        return {};
    }
    return parseSettings(*bytes, path, fileSystemAccess());
}

EMyError withSettingsNote(const EMyError& error, const ProgramSettings& settings,
                          const std::filesystem::path& path) {
    if (settings.FileFound) {
        return error;
    }
    return EMyError(error.ErrorCode(),
                    std::string(error.what()) + "\nNo settings file " + path.filename().string() +
                        " was found beside the program; the built-in defaults were used.");
}

} // namespace qx
