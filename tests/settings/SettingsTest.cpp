// The settings file: what the program takes from it, where it is stricter
// than the mariadb client on purpose, and how the file is found and checked.
// The client's own syntax rules are compared with the client in
// SettingsOracleTest.cpp.
#include "SettingsText.h"
#include "net/TcpTransport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using qx::test::parseText;
using qx::test::refusalOf;

namespace {

// Works for ASCII only: each character is widened by a zero byte instead of being decoded. After
// the two-byte mark, 'A' becomes 00 41 in big-endian and 41 00 in little-endian.
std::string utf16(std::string_view ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii) {
        // The braces matter: they build a two-character string that holds the NUL. With
        // parentheses the same arguments would mean a count and a fill character, and '\0' copies
        // of c is an empty string.
        out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

// The groups [mysqld] and [mysqldump] act as decoys: if either were read, the port would be 9999
// or the user "other". The text also mixes CRLF with LF, capitals in a group name, underscores
// with dashes in keys, and a '#' that starts a comment outside quotes but belongs to the password
// inside them.
TEST(Settings, TakesTheOptionsItUsesFromTheClientGroups) {
    const auto settings = parseText("# deployment settings\n"
                                    "[mysqld]\n"
                                    "port=9999\n"
                                    "[client]\r\n"
                                    "host = db01.ward.local\r\n"
                                    "port=3310 # a comment\n"
                                    "user='installer'\n"
                                    "password=\"p#ss word\"\n"
                                    "; another comment\n"
                                    "[client-server]\n"
                                    "database=emr\n"
                                    "[Client-MariaDB]\n"
                                    "connect_timeout=5\n"
                                    "default-character-set=latin1\n"
                                    "[mysqldump]\n"
                                    "user=other\n")
                              .Connection;
    EXPECT_EQ(settings.Server, "db01.ward.local");
    EXPECT_EQ(settings.Port, 3310);
    EXPECT_FALSE(settings.PortIsDefault);
    EXPECT_EQ(settings.Username, "installer");
    EXPECT_EQ(settings.Password, "p#ss word");
    EXPECT_EQ(settings.Database, "emr");
    EXPECT_EQ(settings.ConnectionTimeout, 5);
}

TEST(Settings, EmptyTextGivesTheDefaults) {
    const auto settings = parseText("");
    // Text was handed in, so a file counts as found even though it is empty. Only readSettingsFile
    // on an absent path reports false, as AMissingFileMeansDefaultsAndSaysSo checks.
    EXPECT_TRUE(settings.FileFound);
    EXPECT_EQ(settings.Connection.Server, "");
    EXPECT_EQ(settings.Connection.Port, 3308);
    EXPECT_TRUE(settings.Connection.PortIsDefault); // failures say the port is the built-in one
    EXPECT_EQ(settings.Connection.Username, "root");
    EXPECT_EQ(settings.Connection.Password, "");
    EXPECT_EQ(settings.Connection.Database, "velmora");
    EXPECT_EQ(settings.Connection.ConnectionTimeout, 15);
    EXPECT_FALSE(settings.Connection.Tls.Enabled);
    EXPECT_EQ(settings.Install.LockWaitTimeout, 60);
    EXPECT_FALSE(settings.Install.InstallOnReadOnly);
}

// [qxinstall] stands before [client] in the text, and the settings of both must arrive. Keys are
// accepted with underscores or dashes, and a switch written without a value counts as on.
TEST(Settings, TheProgramsOwnGroupIsReadAfterTheClientGroups) {
    const auto settings = parseText("[qxinstall]\n"
                                    "lock_wait_timeout=7\n"
                                    "server-public-key-path=keys/server.pem\n"
                                    "get-server-public-key\n"
                                    "install-on-read-only=1\n"
                                    "[client]\n"
                                    "user=a\n",
                                    "/opt/qx/qxinstall.ini");
    EXPECT_EQ(settings.Install.LockWaitTimeout, 7);
    // The relative path is joined to the folder of the file name passed to parseText, not to the
    // working directory. That name is only text here, so /opt/qx need not exist.
    EXPECT_EQ(settings.Connection.ServerPublicKeyPath, "/opt/qx/keys/server.pem");
    EXPECT_TRUE(settings.Connection.GetServerPublicKey);
    EXPECT_TRUE(settings.Install.InstallOnReadOnly);
    EXPECT_EQ(settings.Connection.Username, "a");
}

// Relative certificate paths are resolved against the settings file's folder, while the absolute
// ssl-capath must come through unchanged.
TEST(Settings, TlsOptionsByTheClientsNames) {
    auto tls = parseText("[client]\n"
                         "ssl-ca=ca.pem\n"
                         "ssl-capath=/etc/ssl/certs\n"
                         "ssl-cert=tls/client.pem\n"
                         "ssl-key=tls/client.key\n"
                         "ssl-verify-server-cert=on\n",
                         "/opt/qx/qxinstall.ini")
                   .Connection.Tls;
    // As in the client, a certificate option switches TLS on by itself.
    EXPECT_TRUE(tls.Enabled);
    EXPECT_EQ(tls.Ca, "/opt/qx/ca.pem");
    EXPECT_EQ(tls.CaPath, "/etc/ssl/certs");
    EXPECT_EQ(tls.Certificate, "/opt/qx/tls/client.pem");
    EXPECT_EQ(tls.Key, "/opt/qx/tls/client.key");
    EXPECT_TRUE(tls.VerifyServerCertificate);

    // The same two lines in both orders: the later one decides. skip-ssl after ssl-ca leaves TLS
    // off, and ssl-ca after skip-ssl turns it on again.
    EXPECT_FALSE(parseText("[client]\nssl-ca=ca.pem\nskip-ssl\n").Connection.Tls.Enabled);
    EXPECT_TRUE(parseText("[client]\nskip-ssl\nssl-ca=ca.pem\n").Connection.Tls.Enabled);
    EXPECT_TRUE(parseText("[client]\nssl\n").Connection.Tls.Enabled);
    EXPECT_FALSE(parseText("[client]\nssl\nssl=off\n").Connection.Tls.Enabled);
}

// The same letter is treated differently by key. In the user name the UTF-8 pair C3 BC becomes the
// single latin1 byte FC, while in the password C3 A4 stays as two bytes. A lone E9 is not valid
// UTF-8 and is kept as it is.
TEST(Settings, NamesBecomeLatin1AndPasswordsKeepTheFilesBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::string user;     // latin1 bytes sent
        std::string password; // bytes sent
    };
    const Case cases[] = {
        {"UTF-8 without a mark", "[client]\nuser=m\xC3\xBCller\npassword=p\xC3\xA4ss\n",
         "m\xFCller", "p\xC3\xA4ss"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF[client]\nuser=m\xC3\xBCller\npassword=p\xC3\xA4ss\n",
         "m\xFCller", "p\xC3\xA4ss"},
        {"latin1 bytes that are not GBK pass through", "[client]\nuser=caf\xE9\n", "caf\xE9", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto settings = parseText(c.text).Connection;
        EXPECT_EQ(settings.Username, c.user);
        EXPECT_EQ(settings.Password, c.password);
    }
    // The helper widens ASCII only, so a '?' holds the place of the accented letter.
    std::string utf16Le = utf16("[client]\ndatabase=caf?\n", false);
    // In little-endian the text ends with the four bytes '?', 00, '\n', 00, so size() - 4 is the
    // low byte of the '?'. Its high byte is already 00, which makes the pair E9 00.
    utf16Le[utf16Le.size() - 4] = '\xE9'; // the '?' becomes U+00E9
    EXPECT_EQ(parseText(utf16Le).Connection.Database, "caf\xE9");
}

// One text in three encodings must give the same settings, so the mark may not end up in the first
// group header, and CRLF must still end a line once it is decoded from UTF-16.
TEST(Settings, UnicodeMarksAreReadLikePlainText) {
    const std::string plain = "[client]\r\nhost=h\r\nuser=u\r\npassword='p w'\r\n";
    for (const std::string& marked :
         {"\xEF\xBB\xBF" + plain, utf16(plain, false), utf16(plain, true)}) {
        const auto settings = parseText(marked).Connection;
        EXPECT_EQ(settings.Server, "h");
        EXPECT_EQ(settings.Username, "u");
        EXPECT_EQ(settings.Password, "p w");
    }
}

// Refusals where the client would go on: each would send something the file
// did not mean, or drop a setting without a word.
TEST(Settings, StricterThanTheClientWhereItWouldGuess) {
    struct Case {
        std::string text;
        const char* expected; // part of the message
    };
    // Texts with a NUL inside are built with an explicit length, since a plain literal would be
    // cut at the NUL. The UTF-16 case has 5 bytes: the mark, one whole unit and half of another.
    // Limits are tried just outside the range, such as port 0 and 65536 for 1 to 65535, or a line
    // of 4095 characters where 4094 are allowed.
    const Case cases[] = {
        {"[client]\nuser=\xF0\x9F\x98\x80\n",
         "f.ini, line 2, key 'user': the name has a character above U+FFFF"},
        {"\xEF\xBB\xBF[client]\nuser=\xFF\n", "byte-order mark but is not UTF-8"},
        {std::string("\xFF\xFE[\0c", 5), "byte-order mark but is not UTF-16"},
        {std::string("[client]\nuser=a\0b\n", 17), "line 2: the line holds a NUL byte"},
        {"[client]\n!include other.cnf\n", "line 2: the included file other.cnf does not exist"},
        {"[client]\nssl=yes\n", "key 'ssl': expected 1, 0, on, off, true or false"},
        {"[client]\nskip-host\n", "key 'skip-host': skip-, disable- and enable- only switch"},
        {"[client]\npassword\n", "key 'password': a password line without '='"},
        {"[client]\nport=0\n", "key 'port': expected a whole number from 1 to 65535"},
        {"[client]\nport=65536\n", "key 'port'"},
        {"[client]\nconnect-timeout=43201\n", "key 'connect-timeout'"},
        {"[client]\nlock-wait-timeout=5\n", "the mariadb client has no such option"},
        {"[qxinstall]\nhost=h\n", "key 'host': [qxinstall] holds only"},
        {"[qxinstall]\nlock-wait-timeout=0\n", "key 'lock-wait-timeout': expected a whole"},
        {"[client]\n" + std::string(4095, 'x') + "\n", "line 2: the line is longer than 4094"},
    };
    for (const auto& c : cases) {
        const auto refusal = refusalOf(c.text);
        // ASSERT rather than EXPECT, because the refusal is dereferenced below and an accepted
        // text leaves it empty.
        ASSERT_TRUE(refusal) << c.text;
        EXPECT_NE(refusal->find(c.expected), std::string::npos) << *refusal;
    }
}

// A secret can sit behind a misspelt, shortened or wrongly prefixed key, or behind a key that
// takes another kind of value, so no refusal may quote what follows the '='. In the third text
// both lines carry the secret, so the check holds whichever of them is refused first.
TEST(Settings, RefusalsNeverShowTheValue) {
    for (const char* text : {"[client]\npasword=s3cr3t\n", "[client]\npa=s3cr3t\n",
                             "[client]\nskip-password=s3cr3t\nport=s3cr3t\n",
                             "[client]\nssl=s3cr3t\n", "[client]\nverbose=s3cr3t\n"}) {
        const auto refusal = refusalOf(text);
        ASSERT_TRUE(refusal) << text;
        EXPECT_EQ(refusal->find("s3cr3t"), std::string::npos) << *refusal;
    }
}

// The note depends on two things: whether a file was found, and whether the error is a failure to
// connect (2003) or an answer from the server (1045). A default ProgramSettings stands for the
// case without a file, parseText("") for a file that was read.
TEST(Settings, AFailureAgainstTheDefaultsSaysNoFileWasFound) {
    const EMyError error(2003, "Can't connect to MySQL server on 'h' (111)");
    const std::filesystem::path path = "/opt/qx/qxinstall.ini";
    // The machine's own name is part of the message, so the expected text takes it from
    // localHostName() and the test passes on any host.
    EXPECT_EQ(std::string(qx::withSettingsNote(error, qx::ProgramSettings{}, path).what()),
              "Can't connect to MySQL server on 'h' (111)\nNo settings file qxinstall.ini was "
              "found beside the program; the built-in defaults were used. Looked in: /opt/qx\n"
              "The defaults mean: this machine (" +
                  qx::net::localHostName() + "), port 3308, database velmora, user root.");
    // The note changes the text only; callers that branch on the error code must still see 2003.
    EXPECT_EQ(qx::withSettingsNote(error, qx::ProgramSettings{}, path).ErrorCode(), 2003);
    // With a file, a connection failure names the file; a server's refusal
    // stays as the server wrote it.
    EXPECT_EQ(std::string(qx::withSettingsNote(error, parseText(""), path).what()),
              "Can't connect to MySQL server on 'h' (111)\nSettings file /opt/qx/qxinstall.ini was "
              "read.");
    const EMyError refused(1045, "Access denied for user 'root'@'h' (using password: YES)");
    EXPECT_STREQ(qx::withSettingsNote(refused, parseText(""), path).what(), refused.what());
}

// Gives each test a real folder on disk, for what parseText cannot reach: finding the file, its
// permissions and its includes.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders. Within one process the tests run one after another, and TearDown empties the
        // place for the next.
        dir_ =
            std::filesystem::temp_directory_path() / ("qx-settings-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The name may contain folders, such as "conf.d/b.cnf"; they are created on the way. The
    // default mode 0600 matters, because a file that any user may change is refused.
    std::filesystem::path write(const std::string& name, const std::string& text,
                                mode_t mode = 0600) {
        const auto path = dir_ / name;
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before anyone reads the file. The mode is set afterwards by chmod, because the umask
        // would otherwise strip bits such as those of 0666.
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(SettingsFileTest, AMissingFileMeansDefaultsAndSaysSo) {
    const auto settings = qx::readSettingsFile(dir_ / "absent.ini");
    EXPECT_FALSE(settings.FileFound);
    EXPECT_EQ(settings.Connection.Port, 3308);
    EXPECT_TRUE(settings.Connection.PortIsDefault);
}

TEST_F(SettingsFileTest, AnEmptyFileMeansDefaults) {
    const auto settings = qx::readSettingsFile(write("qxinstall.ini", ""));
    EXPECT_TRUE(settings.FileFound);
    EXPECT_EQ(settings.Connection.Username, "root");
}

// On Linux a folder can be opened for reading and only the read itself fails. That must not pass
// for an empty file, which would silently mean the defaults.
TEST_F(SettingsFileTest, AFolderInTheFilesPlaceCannotBeRead) {
    const auto path = dir_ / "folder.ini";
    std::filesystem::create_directory(path);
    try {
        qx::readSettingsFile(path);
        // Reached only when nothing was thrown; without it the test would pass if the folder were
        // accepted.
        ADD_FAILURE() << "a folder was read as a settings file";
    } catch (const EMyError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot read settings file " + path.string());
    }
}

TEST_F(SettingsFileTest, AFileAnyUserMayChangeIsRefusedIncludedOrNot) {
    const auto included = write("site.cnf", "[client]\npassword=4711\n", 0666);
    const auto path = write("qxinstall.ini", "!include site.cnf\n");
    // One file at a time is writable by all, since each round ends by setting 0600 again. The
    // message must therefore name that very file, whether it was opened directly or through the
    // include, and must not show the password.
    for (const auto& writable : {included, path}) {
        ::chmod(writable.c_str(), 0666);
        try {
            qx::readSettingsFile(path);
            ADD_FAILURE() << "a world-writable settings file was used";
        } catch (const EMyError& error) {
            EXPECT_NE(std::string(error.what()).find(writable.string()), std::string::npos);
            EXPECT_EQ(std::string(error.what()).find("4711"), std::string::npos);
        }
        ::chmod(writable.c_str(), 0600);
    }
    // With both files back at 0600 the same settings are accepted, which shows that the mode alone
    // caused the refusals and that the included file really is read.
    EXPECT_EQ(qx::readSettingsFile(path).Connection.Password, "4711");
}

TEST_F(SettingsFileTest, IncludesAreReadInPlaceFromTheIncludingFilesFolder) {
    // b.cnf is written before a.cnf, so reading in order of creation would end with user "from-a"
    // and fail the test.
    write("conf.d/b.cnf", "[client]\nuser=from-b\n");
    write("conf.d/a.cnf", "[client]\nuser=from-a\ndatabase=from-a\n");
    write("conf.d/c.txt", "[client]\nuser=never\n");
    write("site/base.cnf", "[client]\nport=3311\npassword=\"site pass\"\n");
    // The last value read wins, so the two host lines around the includes show that reading goes
    // on in the including file afterwards. Both include paths are relative to this file's folder.
    const auto path = write("qxinstall.ini", "[client]\n"
                                             "host=before\n"
                                             "!include site/base.cnf\n"
                                             "!includedir conf.d\n"
                                             "host=after\n");
    const auto settings = qx::readSettingsFile(path).Connection;
    EXPECT_EQ(settings.Port, 3311);
    EXPECT_EQ(settings.Password, "site pass");
    EXPECT_EQ(settings.Username, "from-b"); // a.cnf, then b.cnf; c.txt is no option file
    EXPECT_EQ(settings.Database, "from-a");
    EXPECT_EQ(settings.Server, "after");
}

// The file includes itself, so only the limit on nesting ends the reading.
TEST_F(SettingsFileTest, AnIncludeLoopStopsWithAnError) {
    const auto path = write("qxinstall.ini", "[client]\n!include qxinstall.ini\n");
    const auto refusal = [&]() -> std::string {
        try {
            qx::readSettingsFile(path);
        } catch (const EMyError& error) {
            return error.what();
        }
        // Empty text means that no refusal came; the search below then fails as an ordinary test
        // failure.
        return {};
    }();
    EXPECT_NE(refusal.find("includes nest deeper than 10 files"), std::string::npos) << refusal;
}

} // namespace
