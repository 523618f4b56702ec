// The settings file against the mariadb client's own reading of it. Each case
// is written to a folder and read three ways: by my_print_defaults (the
// client's option-file reader: which lines of which groups, with which
// values), by the mariadb client itself (--help --verbose shows the values
// its option handling settled on, or the error it stops with), and by this
// program. The option lines must be the same, and the program must refuse
// exactly where the client does and otherwise end with the same values.
#include "OptionFile.h"
#include "OptionNames.h"
#include "SettingsFile.h"
#include "TextEncoding.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// printDefaults passes the same three names to my_print_defaults. The two lists must stay alike,
// or the option lines would be compared over different groups.
constexpr std::string_view kClientGroups[] = {"client", "client-server", "client-mariadb"};

// status keeps -1 when the command could not be started or did not exit normally, so it cannot be
// mistaken for success.
struct CommandResult {
    std::string output; // standard output and error
    int status = -1;
};

// The command goes through the shell. The added 2>&1 belongs to the last command of an && chain,
// so a message from a failing cd before it is not part of output.
CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 4096> buffer{};
    std::size_t read = 0;
    // Reads to the end of the output before pclose, so the child is never stopped by a full or
    // closed pipe.
    while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), read);
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A newline at the very end adds no empty line, while an empty line in the middle is kept:
// "a\n\nb\n" gives "a", "" and "b". A last line without a newline counts too.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

using Options = std::vector<std::pair<std::string, std::optional<std::string>>>;

// my_print_defaults: one "--name[=value]" per line, or an error.
std::optional<Options> printDefaults(const fs::path& file) {
    // The cd makes relative names count from the case's folder. The paths stand in single quotes,
    // so the folder's path must not contain one. --defaults-file has to be the first argument for
    // the tool to accept it.
    const auto result =
        run("cd '" + file.parent_path().string() + "' && my_print_defaults --defaults-file='" +
            file.string() + "' client client-server client-mariadb");
    if (result.status != 0) {
        return std::nullopt;
    }
    Options options;
    for (const auto& line : linesOf(result.output)) {
        // An error in an included file still ends with status 0.
        if (!line.starts_with("--")) {
            return std::nullopt;
        }
        // Splits at the first equals sign, so a value may contain more of them. "--port=3310" has
        // it at 6 and gives "port" and "3310". "--skip-ssl" gives no value at all, which is
        // different from the empty value of "--host=".
        const std::size_t equals = line.find('=');
        options.emplace_back(
            line.substr(2, equals == std::string::npos ? std::string::npos : equals - 2),
            equals == std::string::npos ? std::nullopt
                                        : std::optional<std::string>(line.substr(equals + 1)));
    }
    return options;
}

// Refusal becomes nullopt, as in printDefaults, so two refusals compare equal and a refusal never
// equals an empty list of options.
std::optional<Options> ourOptionLines(const fs::path& file, const std::string& bytes) {
    try {
        Options options;
        for (const auto& line :
             qx::readOptionText(bytes, file, kClientGroups, qx::fileSystemAccess())) {
            options.emplace_back(line.Name, line.Value);
        }
        return options;
    } catch (const EMyError&) {
        return std::nullopt;
    }
}

// The client's settled values, or nullopt when it stops with an error.
std::optional<std::map<std::string, std::string>> clientValues(const fs::path& file) {
    // With --help the client prints its settled values and ends without connecting to a server.
    // The exit status is not looked at; errors are recognised by their text.
    const auto result =
        run("cd '" + file.parent_path().string() + "' && mariadb --defaults-file='" +
            file.string() + "' --help --verbose");
    // The start-of-line anchor covers only the alternatives in the parentheses; "Can't read dir"
    // counts anywhere in a line.
    static const std::regex refusal(
        "^(mariadb: |error: |Fatal error|Unknown suffix|my_print_defaults: )|Can't read dir");
    std::map<std::string, std::string> values;
    // The table of values starts after a line of dashes. Text before it is searched for refusals
    // but not taken as values, since the help text also has words followed by spaces.
    bool inVariables = false;
    for (const auto& line : linesOf(result.output)) {
        if (std::regex_search(line, refusal)) {
            return std::nullopt;
        }
        if (line.starts_with("-------")) {
            inVariables = true;
            continue;
        }
        // A row is a name, a run of spaces and the value, which may contain spaces itself. A name
        // followed by nothing but spaces gets an empty value.
        const std::size_t gap = line.find(' ');
        if (inVariables && gap != std::string::npos) {
            const std::size_t value = line.find_first_not_of(' ', gap);
            values[line.substr(0, gap)] = value == std::string::npos ? "" : line.substr(value);
        }
    }
    // Without host the output was not the table of values, for instance because the client could
    // not be run. The output is shown, as the lookups made later with at() would only throw.
    EXPECT_TRUE(values.contains("host")) << result.output;
    return values;
}

// What the program sends for a name the client shows as it read it.
std::string asSent(const std::string& clientName) {
    // A name that latin1 cannot hold is compared unchanged.
    const auto latin1 = qx::utf8ToLatin1(clientName);
    return latin1 ? *latin1 : clientName;
}

void expectSameValues(const std::map<std::string, std::string>& client,
                      const qx::ProgramSettings& ours, const fs::path& folder) {
    // The client shows an option nobody gave as "(No default value)" or 0. An explicit 0 in a file
    // looks the same here, so it too is compared with the program's default.
    const auto set = [&](const char* name) {
        const auto& value = client.at(name);
        return value != "(No default value)" && value != "0";
    };
    // Relative paths are expected under the settings file's folder: "tls/ca.pem" becomes
    // folder/tls/ca.pem. Joining with an absolute path such as "/etc/ssl/certs" yields just that
    // path. An option not set gives an empty string.
    const auto path = [&](const char* name) {
        return set(name) ? (folder / client.at(name)).string() : std::string();
    };
    const auto& connection = ours.Connection;
    // Where the client has no value, the program must keep its own default, which need not be what
    // the client would use.
    const qx::ConnectionSettings defaults;
    EXPECT_EQ(connection.Server, set("host") ? client.at("host") : defaults.Server);
    EXPECT_EQ(connection.Username, set("user") ? asSent(client.at("user")) : defaults.Username);
    EXPECT_EQ(connection.Database,
              set("database") ? asSent(client.at("database")) : defaults.Database);
    // The client prints the number it settled on, so signs, leading zeros and suffixes are already
    // worked out: port=+070 must give 70 on both sides.
    EXPECT_EQ(connection.Port, set("port") ? std::stoi(client.at("port")) : defaults.Port);
    EXPECT_EQ(connection.ConnectionTimeout, set("connect-timeout")
                                                ? std::stoi(client.at("connect-timeout"))
                                                : defaults.ConnectionTimeout);
    EXPECT_EQ(connection.Tls.Ca.string(), path("ssl-ca"));
    EXPECT_EQ(connection.Tls.CaPath.string(), path("ssl-capath"));
    EXPECT_EQ(connection.Tls.Certificate.string(), path("ssl-cert"));
    EXPECT_EQ(connection.Tls.Key.string(), path("ssl-key"));
    EXPECT_EQ(connection.Tls.VerifyServerCertificate,
              client.at("ssl-verify-server-cert") == "TRUE");
}

// The members after text have defaults, so a plain case needs only a name and a text. The rows are
// filled by position, so a new member belongs at the end.
struct OracleCase {
    const char* name;
    std::string text;
    // Other files beside it, by relative name; "@DIR@" in any text is the folder.
    std::vector<std::pair<std::string, std::string>> others = {};
    bool clientRefuses = false; // stated so a case cannot pass by both sides failing to run
    // The client leaves TLS as it is by default; set when the case changes it.
    std::optional<bool> tls = std::nullopt;
};

// Replaces the marker, five characters long, until none is left. This ends only because the
// folder's own path does not contain the marker.
std::string withFolder(std::string text, const fs::path& folder) {
    for (std::size_t at; (at = text.find("@DIR@")) != std::string::npos;) {
        text.replace(at, 5, folder.string());
    }
    return text;
}

class SettingsOracleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        root_ = fs::temp_directory_path() / ("qx-oracle-" + std::to_string(::getpid()));
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Missing parent folders are created, which names like "conf.d/10-a.cnf" rely on. The mode is
    // set to 0600 because the client's tools ignore an option file that everyone may write to.
    fs::path write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        // Binary mode keeps the CRLF of the cases. The stream is a temporary, so the file is
        // flushed and closed at the end of this statement, before anything reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        ::chmod(path.c_str(), 0600);
        return path;
    }

    // ourBytes: what the program reads instead of the case's text (a Unicode
    // form of it), when the client is given the plain text.
    void check(const OracleCase& c, int index, const std::optional<std::string>& ourBytes = {}) {
        SCOPED_TRACE(c.name);
        // A folder for each index keeps the included files of one case out of the next.
        const fs::path folder = root_ / std::to_string(index);
        // The files beside it must exist before either reader opens the main file, as its include
        // lines name them.
        for (const auto& [name, text] : c.others) {
            write(folder / name, withFolder(text, folder));
        }
        const fs::path file = write(folder / "qxinstall.ini", withFolder(c.text, folder));
        // The marked file lies in the same folder as the plain one, so relative paths in both lead
        // to the same places.
        const fs::path ourFile =
            ourBytes ? write(folder / "marked.ini", withFolder(*ourBytes, folder)) : file;

        const auto printed = printDefaults(file);
        const auto client = clientValues(file);
        // If the client's tools were missing or had changed their wording, both sides might seem
        // to agree. The stated verdict catches that.
        EXPECT_EQ(!client.has_value(), c.clientRefuses) << "the client's verdict changed";
        // ourOptionLines takes the bytes from here, while readSettingsFile below opens the file
        // itself, so the option lines and the final settings are checked separately.
        std::ifstream in(ourFile, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        const auto lines = ourOptionLines(ourFile, bytes);
        EXPECT_EQ(lines, printed) << "option lines differ from my_print_defaults";

        std::optional<qx::ProgramSettings> ours;
        std::string refusal;
        try {
            ours = qx::readSettingsFile(ourFile);
        } catch (const EMyError& error) {
            refusal = error.what();
        }
        // Past this point client holds a value whenever ours does, which the dereferences below
        // need. A failure leaves only this call of check; the caller goes on with the next case.
        ASSERT_EQ(ours.has_value(), client.has_value()) << refusal;
        if (ours) {
            expectSameValues(*client, *ours, folder);
            // A case without a stated tls expects TLS to be off in the program, and the client's
            // ssl value is then not compared.
            EXPECT_EQ(ours->Connection.Tls.Enabled, c.tls.value_or(false));
            if (c.tls) {
                EXPECT_EQ(client->at("ssl"), *c.tls ? "TRUE" : "FALSE");
            }
            if (printed) {
                // The password is in no help output; my_print_defaults shows
                // what the client reads for it.
                std::string password;
                // Goes through all lines so that the last one wins: "password=p" followed by
                // "skip-password" ends empty. Names are resolved first, as a prefix such as "Pass"
                // also means password. A password line without skip- must carry a value in these
                // cases, because it is dereferenced.
                for (const auto& [name, value] : *printed) {
                    const auto found = qx::resolveOption(name, qx::mariadbClientOptions());
                    if (found.Option && found.Option->Name == "password") {
                        password = found.Via == qx::ResolvedOption::Prefix::Skip ? "" : *value;
                    }
                }
                EXPECT_EQ(ours->Connection.Password, password);
            }
        } else {
            // A refusal must say which file and which line, whatever the cause.
            EXPECT_TRUE(refusal.starts_with("Bad settings file ")) << refusal;
            EXPECT_NE(refusal.find(", line "), std::string::npos) << refusal;
        }
    }

    fs::path root_;
};

// The fields are name, text, other files, whether the client refuses, and the expected TLS state.
// In the texts a \x escape swallows all hex digits after it, so a following letter from a to f
// would need the literal split.
const OracleCase kCases[] = {
    {"every option the program uses, with white space and CRLF",
     "[client]\r\n  host = db01.ward.local \r\nport=3310\r\nuser=installer\r\n"
     "password=4711\r\ndatabase=emr\r\nconnect-timeout=5\r\n"},
    {"groups in any case, in file order, the last value winning",
     "[CLIENT]\nuser=a\nhost=h1\n[mysqld]\nuser=never\n[Client-Server]\nuser=b\n"
     "[client-MARIADB]\nhost=h2\n[client]\nuser=c\n[ client ]\nuser=padded-name-is-no-group\n"},
    {"text after a group name's bracket", "[client] # the client's group\nuser=u\n"},
    {"option names in any case, with - or _, and unambiguous prefixes",
     "[client]\nHOST=h\nUser=u\nPass=p1\nDATA=d\nconnect_TIMEOUT=7\nssl_verify=on\n"},
    {"a prefix of two options", "[client]\nu=x\n", {}, true},
    {"the empty name", "[client]\n=x\n", {}, true},
    {"group.option", "[client]\nmy.host=h\n"},
    {"an unknown option", "[client]\nhots=h\n", {}, true},
    {"an unknown option without a value", "[client]\nfrobnicate\n", {}, true},
    {"an unknown loose- option, and a known one", "[client]\nloose-frobnicate=1\nloose-host=h\n"},
    {"options the client knows and this program does not use",
     "[client]\ndefault-character-set=latin1\nprotocol=tcp\nmax_allowed_packet=64M\n"
     "no-beep\nsocket=/tmp/x.sock\nskip-column-names\n"},
    {"skip- and disable- on options the program does not use",
     "[client]\ndisable-pager\nskip-tee\nskip-auto-rehash\n"},
    {"an option that takes no value, given one", "[client]\nverbose=1\n", {}, true},
    {"an option that needs a value, without one", "[client]\nhost\n", {}, true},
    {"skip-password: an empty password", "[client]\npassword=p\nskip-password\n"},
    {"ssl-ca switches TLS on", "[client]\nskip-ssl\nssl-ca=ca.pem\n", {}, false, true},
    {"skip-ssl after ssl-ca switches it off",
     "[client]\nssl-ca=/etc/ca.pem\nskip-ssl\n",
     {},
     false,
     false},
    {"every TLS option",
     "[client]\nssl-ca=tls/ca.pem\nssl-capath=/etc/ssl/certs\nssl-cert=c.pem\nssl-key=k.pem\n"
     "ssl-verify-server-cert=TRUE\n",
     {},
     false,
     true},
    {"switches by word and number",
     "[client]\nssl=0\nenable-ssl-verify-server-cert\n",
     {},
     false,
     false},
    {"disable- and skip-=0",
     "[client]\ndisable-ssl\nssl-verify-server-cert=1\n"
     "skip-ssl-verify-server-cert=0\n",
     {},
     false,
     false},
    {"numbers with a sign, leading zeros and a suffix",
     "[client]\nport=+070\nconnect-timeout=1k\n"},
    {"a number with a stray letter", "[client]\nport=33o8\n", {}, true},
    {"a negative number", "[client]\nport=-1\n", {}, true},
    {"a fraction", "[client]\nconnect_timeout=1.5\n", {}, true},
    {"quotes around the value",
     "[client]\nuser='a b'\npassword=\" p w \"\nhost=\"h'\ndatabase='\n"},
    {"escapes, and a backslash before anything else",
     "[client]\npassword=C:\\data\\x\\s\\\\y\\tz\nuser=\\'q\\\"\nhost=end\\\n"},
    {"escapes inside quotes", "[client]\npassword=\"a\\\"b\\sc\"\n"},
    {"comments at the start of a line", "# note\n; note\n[client]\n  # indented\nuser=u\n"},
    {"a # after a value, with or without white space", "[client]\nuser=a #b\nhost=x#y\n"},
    {"a # inside quotes, or after an unclosed quote",
     "[client]\npassword='p#w' # note\nuser=it's#x\ndatabase=\"d#b\"#c\n"},
    {"a quote protected by a backslash inside quotes", "[client]\npassword=\"a\\\"#b\"\n"},
    {"a tricky password of every kind", "[client]\npassword=  'C:\\data\\t#1;\"x\"'  \n"},
    {"latin1 no-break spaces around a value", "[client]\nuser=\xA0u\xA0\n"},
    {"UTF-8 names that latin1 holds", "[client]\nuser=m\xC3\xBCller\ndatabase=caf\xC3\xA9\n"},
    {"an option before any group", "user=u\n[client]\n", {}, true},
    {"an option before any group in an included file",
     "[client]\n!include @DIR@/inc.cnf\n",
     {{"inc.cnf", "user=u\n"}},
     true},
    {"a group name without its bracket", "[client\nuser=u\n", {}, true},
    {"include and includedir, in place",
     "[client]\nhost=first\n!include @DIR@/site.cnf\nuser=after-include\n"
     "!includedir @DIR@/conf.d\n",
     {{"site.cnf", "[client]\nuser=site\nhost=site\npassword=sitepass\n[mysqld]\nport=1\n"},
      {"conf.d/20-b.cnf", "[client]\ndatabase=b\n"},
      {"conf.d/10-a.cnf", "[client-server]\ndatabase=a\nport=3320\n"},
      {"conf.d/30-c.ini", "[client]\ndatabase=not-an-option-file\n"}}},
    {"an include returns to the including file's group",
     "[mysqld]\n!include @DIR@/inc.cnf\nuser=skipped\n",
     {{"inc.cnf", "[client]\nhost=h\n"}}},
    {"directives the client passes over", "[client]\n!includes x\n!other\nuser=u\n"},
    {"!include without a file", "[client]\n!include   \n", {}, true},
    {"!includedir of a missing folder", "[client]\n!includedir @DIR@/none\n", {}, true},
};

// In the case with include and includedir, host ends as "site" and user as "after-include",
// because an included file acts at the place of its line. The folder is read in name order, so
// database goes from "a" to "b" and port is 3320. 30-c.ini is passed over for its ending, and
// port=1 for its group.
TEST_F(SettingsOracleTest, ReadsEveryFileAsTheClientDoes) {
    int index = 0;
    for (const auto& c : kCases) {
        check(c, index++);
    }
}

// Unicode files, which the client cannot read (it takes a mark for text
// before any group), are read as the client reads the same text in plain
// UTF-8.
TEST_F(SettingsOracleTest, ReadsUnicodeFilesAsTheClientReadsThemInUtf8) {
    // The text may only hold characters of one or two UTF-8 bytes, since the conversion below
    // handles no longer forms.
    const OracleCase plain{"names and a password in UTF-8",
                           "[client]\r\nuser=m\xC3\xBCller\r\npassword=p\xC3\xA4ss w#rd\r\n"
                           "database=caf\xC3\xA9\r\nhost=h # note\r\n"};
    const auto utf16 = [&](bool bigEndian) {
        // Starts with the byte order mark, whose two bytes appear in the order that all the
        // following units use.
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        const auto units = [](std::string_view text) {
            std::vector<unsigned> result;
            for (std::size_t i = 0; i < text.size(); ++i) {
                const auto c = static_cast<unsigned char>(text[i]);
                if (c < 0x80) {
                    result.push_back(c);
                } else { // the two-byte forms this case uses
                    // Joins five bits of the first byte with six of the second and steps over the
                    // latter. For C3 BC that is 3 << 6 plus 3C, giving FC.
                    result.push_back(((c & 0x1F) << 6) | (text[++i] & 0x3F));
                }
            }
            return result;
        };
        for (const unsigned unit : units(plain.text)) {
            const char high = static_cast<char>(unit >> 8);
            const char low = static_cast<char>(unit & 0xFF);
            // The unit FC is written as 00 FC in big-endian order and FC 00 in little-endian.
            // Building the strings from characters in braces keeps the zero bytes, which a C
            // string would end at.
            out += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        return out;
    };
    // In all three calls the client reads the plain text, and only the program reads the marked
    // bytes, so the expected values come from the same source each time.
    check(plain, 100, "\xEF\xBB\xBF" + plain.text);
    check(plain, 101, utf16(false));
    check(plain, 102, utf16(true));
}

TEST_F(SettingsOracleTest, KnowsTheClientsOptions) {
    // --no-defaults keeps option files of the machine out of the run, so an unrelated setting
    // cannot stop the client before it prints its help.
    const auto help = run("mariadb --no-defaults --help");
    // Matches the long name with or without a short form before it: "  -h, --host=name" gives
    // "host". The name ends at the first character outside the set, such as an equals sign or a
    // space.
    static const std::regex option("^  (-., )?--([a-z0-9_-]+)");
    std::set<std::string> clients;
    for (const auto& line : linesOf(help.output)) {
        std::smatch match;
        if (std::regex_search(line, match, option)) {
            std::string name = match[2];
            // The program's table is compared in the form with dashes, so underscores in the help
            // are changed first.
            std::replace(name.begin(), name.end(), '_', '-');
            clients.insert(name);
        }
    }
    std::set<std::string> ours;
    for (const auto& known : qx::mariadbClientOptions()) {
        ours.insert(std::string(known.Name));
    }
    // Sets are compared whole, so the test fails for an option missing on either side. A client
    // that gains or drops an option makes it fail until the program's table follows.
    EXPECT_EQ(ours, clients);
}

} // namespace
