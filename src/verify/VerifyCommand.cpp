/*
 * Carries the verify mode from the command line to an exit code. The arguments become a request,
 * the settings file gives the connection, one session reads the tables, and the comparison's
 * verdict is written in the chosen format and decides the code. Bad usage and exceptions caught on
 * the way are written as a problem and end in the code for a failed check.
 */
#include "VerifyCommand.h"

#include "Catalogue.h"
#include "Comparison.h"
#include "ErrorBoxText.h"
#include "GbkText.h"
#include "ReportOutput.h"
#include "SettingsFile.h"
#include "SiteReading.h"
#include "TMyConnection.h"
#include "TextEncoding.h"

#include <stdexcept>

namespace qx::verify {
namespace {

constexpr std::string_view kVerify = "--verify";
constexpr int kCheckFailed = 2;
// On screen the rows stop here; a file holds them all.
constexpr std::size_t kRowsOnScreen = 50;

// Callers count on this never returning: formatNamed ends without a return value, and parseRequest
// would otherwise read past the last argument.
[[noreturn]] void badUsage(std::string_view option) {
    throw std::invalid_argument(text::say(text::Id::VerifyBadOption, {option}) + "\n" +
                                text::say(text::Id::VerifyUsage, {"qxinstall"}));
}

// Names must match exactly, so "CSV" or an empty name is bad usage.
Format formatNamed(std::string_view name) {
    if (name == "text") {
        return Format::Text;
    }
    if (name == "csv") {
        return Format::Csv;
    }
    if (name == "json") {
        return Format::Json;
    }
    badUsage(std::string("--format ") + std::string(name));
}

// Going through std::u8string makes the path read the bytes as UTF-8. A plain std::string would be
// taken in the system's narrow encoding, which on Windows is a code page.
std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Name(const ConnectionSettings& settings) {
    if (settings.UnicodeNames) {
        return settings.Database;
    }
    std::string name; // latin1 bytes
    for (const char c : settings.Database) {
        // The cast keeps bytes above 0x7F positive: 0xE9 is passed on as 233, not as -23 where
        // char is signed.
        appendUtf8(name, static_cast<unsigned char>(c));
    }
    return name;
}

} // namespace

bool asked(std::span<const std::string> arguments) {
    for (const std::string& argument : arguments) {
        if (argument == kVerify) {
            return true;
        }
    }
    return false;
}

VerifyRequest parseRequest(std::span<const std::string> arguments) {
    VerifyRequest request;
    bool formatGiven = false;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        // Takes both "--format=csv" and "--format csv". The second form moves at onto the value,
        // so the loop's own step then passes over it. argument still refers to the option itself,
        // which is what later usage errors name.
        const auto valueOf = [&](std::string_view option) -> std::optional<std::string> {
            if (argument == option) {
                if (at + 1 >= arguments.size()) {
                    badUsage(argument);
                }
                return arguments[++at];
            }
            if (argument.starts_with(std::string(option) + "=")) {
                return argument.substr(option.size() + 1);
            }
            return std::nullopt;
        };
        if (argument == kVerify) {
            continue;
        }
        if (const auto format = valueOf("--format")) {
            // The format has a default, so its value can't show whether the option was given
            // before; output is optional and tells that by itself.
            if (formatGiven) {
                badUsage(argument);
            }
            formatGiven = true;
            request.format = formatNamed(*format);
        } else if (const auto output = valueOf("--output")) {
            if (request.output || output->empty()) {
                badUsage(argument);
            }
            request.output = pathOf(*output);
        } else {
            badUsage(argument);
        }
    }
    return request;
}

int runVerify(std::span<const std::string> arguments, const std::filesystem::path& settingsFile) {
    VerifyRequest request;
    try {
        request = parseRequest(arguments);
    } catch (const std::invalid_argument& usage) {
        // Usage text is written as it stands; errorBoxText, used for the failures below, may add a
        // full stop.
        writeProblem(usage.what());
        return kCheckFailed;
    }
    try {
        const ProgramSettings settings = readSettingsFile(settingsFile);
        TMyConnection connection;
        connection.Configure(settings.Connection);
        try {
            connection.SetConnected(true);
        } catch (const EMyError& error) {
            // Thrown from within a handler, this goes to the outer catch, which writes it and
            // returns 2.
            throw withSettingsNote(error, settings, settingsFile);
        }
        const std::vector<ShippedTable> shipped = shippedTables();
        const Verdict verdict = compare(shipped, readSite(connection, shipped, settings.Install));
        // Everything below works from the verdict, so the session is closed before any report is
        // written.
        connection.SetConnected(false);

        const ReportHeading heading{utf8Name(settings.Connection),
                                    serverHost(settings.Connection) + ":" +
                                        std::to_string(settings.Connection.Port)};
        const text::Language language = text::userLanguage();
        switch (request.format) {
        case Format::Text:
            // With an output path the text is rendered twice, in full for the file and then cut to
            // kRowsOnScreen. If writing the file throws, the second copy is not written.
            if (request.output) {
                writeReport(textReport(verdict, heading, language), request.output);
            }
            writeReport(textReport(verdict, heading, language, kRowsOnScreen), std::nullopt);
            break;
        case Format::Csv:
            writeReport(csvReport(verdict), request.output);
            break;
        case Format::Json:
            writeReport(jsonReport(verdict, heading), request.output);
            break;
        }
        return exitCodeOf(verdict.state);
    } catch (const std::exception& error) {
        writeProblem(errorBoxText(error));
        return kCheckFailed;
    }
}

std::vector<std::string> commandLine(int argc, char** argv) {
    std::vector<std::string> arguments;
    // Starts at 1 to leave out the program's name.
    for (int at = 1; at < argc; ++at) {
#ifdef _WIN32
        // An argument that can't be converted is kept with its original bytes instead of being
        // dropped, so the options after it keep their places.
        arguments.push_back(ansiToUtf8(argv[at]).value_or(argv[at]));
#else
        arguments.emplace_back(argv[at]);
#endif
    }
    return arguments;
}

} // namespace qx::verify
