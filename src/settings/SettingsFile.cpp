#include "SettingsFile.h"

#include "Catalogue.h"
#include "FileNameText.h"
#include "GbkText.h"
#include "LocalSocket.h"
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

using text::Id;

constexpr long kLongestConnectTimeout = 43'200; // the client's own ceiling
constexpr long kLongestLockWait = 31'536'000;

constexpr std::array kProgramOptions{
    KnownOption{"lock-wait-timeout", OptionValue::Required},
    KnownOption{"read-timeout", OptionValue::Required},
    KnownOption{"server-public-key-path", OptionValue::Required},
    KnownOption{"get-server-public-key", OptionValue::Switch},
    KnownOption{"install-on-read-only", OptionValue::Switch},
};

// The client's options this program takes (besides the on/off ones).
bool usedHere(std::string_view name) {
    constexpr std::string_view kUsed[] = {
        "host",   "port",   "user",       "password", "database", "connect-timeout",
        "ssl-ca", "socket", "ssl-capath", "ssl-cert", "ssl-key",  "protocol"};
    return std::find(std::begin(kUsed), std::end(kUsed), name) != std::end(kUsed);
}

// A user or database name as the file gives it: the name as UTF-8, and its
// latin1 bytes when latin1 can hold it.
struct Name {
    std::string Utf8;
    std::optional<std::string> Latin1;
};

std::string latin1ToUtf8(std::string_view latin1) {
    std::string utf8;
    for (const char c : latin1) {
        appendUtf8(utf8, static_cast<unsigned char>(c));
    }
    return utf8;
}

std::string upperAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return text;
}

class SettingsBuilder {
public:
    SettingsBuilder(const std::filesystem::path& file, std::filesystem::path builtInSocket)
        : folder_(file.parent_path()), builtInSocket_(std::move(builtInSocket)) {
        settings_.FileFound = true;
        settings_.Connection.PortIsDefault = true; // until a port line is read
    }

    void take(const OptionLine& line) {
        line_ = &line;
        const bool own = line.Group == kSettingsGroups[3];
        const ResolvedOption found =
            resolveOption(line.Name, own ? std::span<const KnownOption>(kProgramOptions)
                                         : mariadbClientOptions());
        using enum ResolvedOption::Outcome;
        if (found.Result == Ambiguous) {
            fail(text::say(Id::AmbiguousOption));
        }
        if (found.Result == Unknown) {
            if (found.Loose) {
                return; // the client passes over an unknown loose- option
            }
            fail(text::say(own ? Id::OwnGroupOptions : Id::UnknownClientOption));
        }
        const KnownOption& option = *found.Option;
        if (option.Value == OptionValue::Disabled) {
            fail(text::say(Id::DisabledOption));
        }
        if (found.Via == ResolvedOption::Prefix::Maximum) {
            return; // a ceiling for later values, which only a command line gives
        }
        const std::optional<std::string> value = valueOf(option, found.Via);
        apply(option.Name, value);
    }

    ProgramSettings result() && {
        ConnectionSettings& connection = settings_.Connection;
        // Names go as latin1, the session's character set, when both can;
        // otherwise both go as UTF-8 and the login announces utf8.
        const bool latin1 = (!user_ || user_->Latin1) && (!database_ || database_->Latin1);
        for (auto [name, target] : {std::pair{&user_, &connection.Username},
                                    std::pair{&database_, &connection.Database}}) {
            if (*name) {
                *target = latin1 ? *(*name)->Latin1 : (*name)->Utf8;
            } else if (!latin1) {
                *target = latin1ToUtf8(*target); // a built-in default
            }
        }
        connection.UnicodeNames = !latin1;
        connection.LocalSocket = clientLocalSocket(transport_, builtInSocket_);
        return std::move(settings_);
    }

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
            fail(text::say(Id::SwitchOnlyPrefix));
        }
        switch (option.Value) {
        case OptionValue::Switch:
            return switchValue(written);
        case OptionValue::None:
            if (written) {
                fail(text::say(Id::OptionTakesNoValue));
            }
            return std::nullopt;
        case OptionValue::Required:
            if (!written) {
                fail(text::say(Id::OptionNeedsValue, {option.Name}));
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
        fail(text::say(Id::ExpectedSwitch));
    }

    void apply(std::string_view name, const std::optional<std::string>& value) {
        ConnectionSettings& connection = settings_.Connection;
        TlsSettings& tls = connection.Tls;
        if (name == "host") {
            refusePipe(*value == ".");
            connection.Server = *value;
            transport_.Host = *value;
        } else if (name == "socket") {
            transport_.Socket = *value;
        } else if (name == "protocol") {
            const std::string protocol = upperAscii(*value);
            if (protocol != "TCP" && protocol != "SOCKET" && protocol != "PIPE" &&
                protocol != "MEMORY") {
                fail(text::say(Id::UnknownProtocol));
            }
            refusePipe(protocol == "PIPE" || protocol == "MEMORY");
            transport_.Protocol = protocol;
        } else if (name == "pipe" || name == "shared-memory-base-name") {
            refusePipe(name == "pipe");
        } else if (name == "port") {
            connection.Port = static_cast<std::uint16_t>(number(*value, 1, 65535));
            connection.PortIsDefault = false;
        } else if (name == "user") {
            user_ = sessionName(*value);
        } else if (name == "database") {
            database_ = sessionName(*value);
        } else if (name == "password") {
            if (!value) {
                fail(text::say(Id::PasswordWithoutValue));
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
        } else if (name == "install-on-read-only") {
            settings_.Install.InstallOnReadOnly = *value == "1";
        }
        // Every other option is the client's alone.
    }

    // A file name as the client opens it (see FileNameText.h); a relative
    // one from the settings file's folder.
    std::filesystem::path fromSettingsFolder(const std::string& value) const {
        const std::filesystem::path path = fileNameFromSettings(value, line_->UnicodeText);
        return path.empty() || path.is_absolute() ? path : folder_ / path;
    }

    // The Windows client takes host=., protocol=PIPE and protocol=MEMORY to a
    // named pipe or shared memory, never the TCP port this program uses.
    void refusePipe(bool pipe) const {
#ifdef _WIN32
        if (pipe) {
            const std::string written = line_->Name + (line_->Value ? "=" + *line_->Value : "");
            fail(text::say(Id::PipeOrSharedMemory, {written}));
        }
#else
        (void)pipe;
#endif
    }

    // A user or database name: Unicode text from a Unicode file; in any other
    // file the system's ANSI code page (GBK on a Chinese desktop), or, when
    // the bytes are not text in it, latin1 bytes sent as written, as before.
    Name sessionName(const std::string& value) const {
        std::optional<std::string> utf8;
        if (line_->UnicodeText) {
            utf8 = value;
        } else {
            utf8 = ansiToUtf8(value);
        }
        if (!utf8) {
            return {latin1ToUtf8(value), value};
        }
        // MySQL keeps names in three-byte UTF-8.
        std::uint32_t codePoint = 0;
        for (std::size_t at = 0; at < utf8->size();) {
            const std::size_t length = decodeUtf8(*utf8, at, codePoint);
            if (length == 0 || codePoint > 0xFFFF) {
                fail(text::say(Id::NameNotStorable));
            }
            at += length;
        }
        return {*utf8, utf8ToLatin1(*utf8)};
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
            fail(text::say(Id::ExpectedNumber, {std::to_string(lowest), std::to_string(highest)}));
        }
        return static_cast<long>(value);
    }

    [[noreturn]] void fail(const std::string& problem) const {
        throw EMyError(errors::kClientUsage,
                       settingsProblem(line_->File, line_->Line, line_->Name, problem));
    }

    std::filesystem::path folder_;
    std::filesystem::path builtInSocket_;
    ProgramSettings settings_;
    TransportLines transport_;
    std::optional<Name> user_;
    std::optional<Name> database_;
    const OptionLine* line_ = nullptr;
};

std::optional<std::string> readBytes(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return std::nullopt;
    }
    const auto cannotRead = [&path] {
        return EMyError(errors::kClientUsage, text::say(Id::CannotReadSettings, {pathText(path)}));
    };
    // A folder opens and reads as empty, which would silently mean defaults.
    if (!std::filesystem::is_regular_file(path, error)) {
        throw cannotRead();
    }
#ifndef _WIN32
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && (status.st_mode & S_IWOTH)) {
        throw EMyError(errors::kClientUsage,
                       text::say(Id::SettingsWorldWritable, {pathText(path)}));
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
                              const OptionFileAccess& access,
                              const std::filesystem::path& builtInSocket) {
    SettingsBuilder builder(file, builtInSocket);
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
        ProgramSettings defaults;
        defaults.Connection.PortIsDefault = true;
        return defaults;
    }
    return parseSettings(*bytes, path, fileSystemAccess(), kClientBuiltInSocket);
}

std::optional<std::filesystem::path> nearMiss(const std::filesystem::path& path) {
    const auto lower = [](const std::filesystem::path& name) {
        std::string text = pathText(name);
        std::transform(text.begin(), text.end(), text.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        return text;
    };
    const std::string wanted = lower(path.filename());
    const std::string wantedStem = lower(path.stem());
    const auto files = listFolder(path.parent_path().empty() ? "." : path.parent_path());
    if (!files) {
        return std::nullopt;
    }
    // The name with an extension added (Notepad's .txt), in other letter
    // case, or with the extension of a text or option file in its place; never
    // the program beside it, which shares the stem.
    const auto meant = [&](const std::filesystem::path& file) {
        const std::string name = lower(file.filename());
        const std::string extension = lower(file.extension());
        return name.starts_with(wanted + ".") ||
               (name == wanted && file.filename() != path.filename()) ||
               (lower(file.stem()) == wantedStem &&
                (extension == ".txt" || extension == ".cnf" || extension == ".conf"));
    };
    std::vector<std::filesystem::path> misses;
    for (const auto& file : *files) {
        if (meant(file)) {
            misses.push_back(file.filename());
        }
    }
    if (misses.empty()) {
        return std::nullopt;
    }
    return *std::min_element(misses.begin(), misses.end());
}

EMyError withSettingsNote(const EMyError& error, const ProgramSettings& settings,
                          const std::filesystem::path& path) {
    if (settings.FileFound) {
        if (!errors::meansConnectionFailure(error.ErrorCode())) {
            return error; // a server answered: the text says what was refused
        }
        return error.WithAdvice(text::say(Id::SettingsFileRead, {pathText(path)}));
    }
    EMyError noted = error.WithAdvice(
        text::say(Id::NoSettingsFile, {pathText(path.filename()), pathText(path.parent_path())}));
    if (const auto miss = nearMiss(path)) {
        noted = noted.WithAdvice(
            text::say(Id::NearMissSettingsFile, {pathText(*miss), pathText(path.filename())}));
    }
    const ConnectionSettings& connection = settings.Connection;
    return noted.WithAdvice(
        text::say(Id::DefaultsMean, {serverHost(connection), std::to_string(connection.Port),
                                     connection.Database, connection.Username}));
}

} // namespace qx
