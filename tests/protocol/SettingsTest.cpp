// The settings file: MySQL option-file syntax, defaults, and errors that name
// the file, line and key but never the password.
#include "EMyError.h"
#include "SettingsFile.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using qx::parseSettings;

namespace {

// The sections around [client] hold a different port and user, so a parser that ignored section
// names would fail here. The input also mixes line endings and puts spaces around one equals sign.
TEST(Settings, ReadsTheClientSectionInOptionFileSyntax) {
    const auto settings = parseSettings("# deployment settings\n"
                                        "[mysqld]\n"
                                        "port=9999\n"
                                        "[client]\r\n"
                                        "host = db01.ward.local\r\n"
                                        "port=3310 # a comment\n"
                                        "user='installer'\n"
                                        "password=\"p#ss word\"\n"
                                        "; another comment\n"
                                        "database=emr\n"
                                        "connect_timeout=5\n"
                                        "default-character-set=latin1\n"
                                        "[mysqldump]\n"
                                        "user=other\n",
                                        "qxinstall.ini")
                              .Connection;
    EXPECT_EQ(settings.Server, "db01.ward.local");
    // Getting 3310 takes two rules at once: the port under [mysqld] is skipped, and the comment
    // after the unquoted value is cut off.
    EXPECT_EQ(settings.Port, 3310);
    EXPECT_EQ(settings.Username, "installer");
    // Inside quotes the # belongs to the value and starts no comment.
    EXPECT_EQ(settings.Password, "p#ss word");
    EXPECT_EQ(settings.Database, "emr");
    EXPECT_EQ(settings.ConnectionTimeout, 5);
}

TEST(Settings, EmptyTextGivesTheDefaults) {
    const auto settings = parseSettings("", "qxinstall.ini").Connection;
    EXPECT_EQ(settings.Server, "");
    EXPECT_EQ(settings.Port, 3308);
    EXPECT_EQ(settings.Username, "root");
    EXPECT_EQ(settings.Password, "");
    EXPECT_EQ(settings.Database, "velmora");
    EXPECT_EQ(settings.ConnectionTimeout, 15);
}

TEST(Settings, EscapesAndEmptyValues) {
    const auto settings =
        parseSettings("[client]\npassword='a\\sb\\\\c'\nuser=\nhost=x\\ty\n", "f.ini").Connection;
    EXPECT_EQ(settings.Password, "a b\\c");
    // A key with nothing after the equals sign sets an empty value; it does not fall back to the
    // default, root.
    EXPECT_EQ(settings.Username, "");
    EXPECT_EQ(settings.Server, "x\ty");
}

// Every input must throw EMyError. Ports 0 and 65536 lie just outside the range 1 to 65535, and
// the blank line in the third case checks that empty lines are counted. The key is reported with a
// dash even where the file spells it with an underscore.
TEST(Settings, BadValuesNameFileLineAndKeyButNeverThePassword) {
    struct Case {
        const char* text;
        const char* expected; // part of the message
    };
    const Case cases[] = {
        {"[client]\nport=0\n", "f.ini, line 2, key 'port'"},
        {"[client]\nport=65536\n", "key 'port'"},
        {"[client]\n\nport=33o8\n", "line 3, key 'port'"},
        {"[client]\nport=\n", "key 'port'"},
        {"[client]\nconnect-timeout=-1\n", "key 'connect-timeout'"},
        {"[client]\nconnect_timeout=1.5\n", "key 'connect-timeout'"},
        {"[client]\npassword='s3cr3t\n", "key 'password': the value has no closing quote"},
        {"[client]\npassword='s3cr3t' trailing\n", "key 'password'"},
        {"[client\n", "line 1"},
    };
    for (const auto& c : cases) {
        try {
            parseSettings(c.text, "f.ini");
            // This failure does not end the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const EMyError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
            // Checked for all cases, though it matters for the two whose text holds the password:
            // a message must not quote the offending line.
            EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
        }
    }
}

// Gives each test an empty folder of its own. The process id in the name keeps test processes
// running side by side apart.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("qx-settings-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write(const std::string& text, mode_t mode) {
        const auto path = dir_ / "qxinstall.ini";
        // The stream is a temporary, closed at the end of this statement, so the text is on file
        // before the mode changes. A separate chmod is needed because the umask would otherwise
        // strip bits from a mode such as 0666.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(SettingsFileTest, AMissingFileMeansDefaults) {
    EXPECT_EQ(qx::readSettingsFile(dir_ / "absent.ini").Connection.Port, 3308);
}

TEST_F(SettingsFileTest, AnEmptyFileMeansDefaults) {
    const auto settings = qx::readSettingsFile(write("", 0600)).Connection;
    EXPECT_EQ(settings.Port, 3308);
    EXPECT_EQ(settings.Username, "root");
}

// A path that exists but cannot be read is an error, unlike the absent file above, which quietly
// gives the defaults.
TEST_F(SettingsFileTest, AFolderInTheFilesPlaceCannotBeRead) {
    const auto path = dir_ / "folder.ini";
    std::filesystem::create_directory(path);
    try {
        qx::readSettingsFile(path);
        ADD_FAILURE() << "a folder was read as a settings file";
    } catch (const EMyError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot read settings file " + path.string());
    }
}

// Mode 0666 lets every user write the file. The same content is accepted once the mode is 0600,
// which shows that the permissions and not the text caused the refusal.
TEST_F(SettingsFileTest, AFileAnyUserMayChangeIsRefused) {
    const auto path = write("[client]\npassword=4711\n", 0666);
    try {
        qx::readSettingsFile(path);
        ADD_FAILURE() << "a world-writable settings file was used";
    } catch (const EMyError& error) {
        EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos);
    }
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(qx::readSettingsFile(path).Connection.Password, "4711");
}

} // namespace
