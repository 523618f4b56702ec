// Settings a Chinese site writes: user and database names in Chinese from
// files in every encoding, Chinese file names, the socket the mariadb client
// would take with the same file, and the note when no file was found.
#include "SettingsText.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using qx::test::parseText;
using qx::test::refusalOf;

namespace {

// 病历库 ("medical records") in UTF-8 and in GBK.
const std::string kRecordsUtf8 = "\xE7\x97\x85\xE5\x8E\x86\xE5\xBA\x93";
const std::string kRecordsGbk = "\xB2\xA1\xC0\xFA\xBF\xE2";

std::string utf16Le(std::string_view utf8) {
    // Enough for the basic plane, which the texts here stay in.
    std::string out = "\xFF\xFE";
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        unsigned codePoint = lead;
        std::size_t length = 1;
        if (lead >= 0xE0) {
            codePoint = ((lead & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            length = 3;
        } else if (lead >= 0xC0) {
            codePoint = ((lead & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            length = 2;
        }
        out += static_cast<char>(codePoint & 0xFF);
        out += static_cast<char>(codePoint >> 8);
        i += length;
    }
    return out;
}

TEST(SiteNames, AChineseDatabaseNameIsTheSameNameInEveryEncoding) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"UTF-8", "[client]\ndatabase=" + kRecordsUtf8 + "\n"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF[client]\ndatabase=" + kRecordsUtf8 + "\n"},
        {"UTF-16", utf16Le("[client]\ndatabase=" + kRecordsUtf8 + "\n")},
        {"GBK", "[client]\ndatabase=" + kRecordsGbk + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto settings = parseText(c.text).Connection;
        EXPECT_TRUE(settings.UnicodeNames);
        EXPECT_EQ(settings.Database, kRecordsUtf8);
        EXPECT_EQ(settings.Username, "root");
    }
}

TEST(SiteNames, NamesStayLatin1UnlessOneCannotBe) {
    // Both latin1: latin1 bytes, as the login has always sent them.
    auto settings = parseText("[client]\nuser=m\xC3\xBCller\ndatabase=caf\xC3\xA9\n").Connection;
    EXPECT_FALSE(settings.UnicodeNames);
    EXPECT_EQ(settings.Username, "m\xFC"
                                 "ller");
    EXPECT_EQ(settings.Database, "caf\xE9");
    // A Chinese user name takes the database name (and the latin1 one) along.
    settings =
        parseText("[client]\nuser=\xE5\xBC\xA0\xE4\xB8\x89\ndatabase=caf\xC3\xA9\n").Connection;
    EXPECT_TRUE(settings.UnicodeNames);
    EXPECT_EQ(settings.Username, "\xE5\xBC\xA0\xE4\xB8\x89");
    EXPECT_EQ(settings.Database, "caf\xC3\xA9");
    // The built-in database name goes along too.
    settings = parseText("[client]\nuser=\xE5\xBC\xA0\xE4\xB8\x89\n").Connection;
    EXPECT_EQ(settings.Database, "velmora");
    // The password keeps the file's bytes whatever the names do.
    settings = parseText("[client]\ndatabase=" + kRecordsGbk + "\npassword=\xC3\xDC\n").Connection;
    EXPECT_EQ(settings.Password, "\xC3\xDC");
}

TEST(SiteNames, ANameMySqlCannotHoldIsRefusedBeforeAnythingIsSent) {
    const auto refusal = refusalOf("[client]\ndatabase=db\xF0\x9F\x98\x80\n");
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("key 'database'"), std::string::npos) << *refusal;
}

class SiteFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("qx-site-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string refusal(const std::filesystem::path& path) {
        try {
            qx::readSettingsFile(path);
        } catch (const EMyError& error) {
            return error.what();
        }
        return {};
    }

    std::filesystem::path dir_;
};

// On Linux the client opens the bytes of the name as they are: a GBK file
// names files in GBK, a UTF-8 file in UTF-8. A missing one is shown readable.
TEST_F(SiteFiles, ChineseFileNamesOpenAsWrittenAndAreShownReadable) {
    const std::string password = "\xE5\xAF\x86\xE7\xA0\x81"; // 密码
    const std::string passwordGbk = "\xC3\xDC\xC2\xEB";
    const std::string folder = "\xE9\x85\x8D\xE7\xBD\xAE"; // 配置
    const std::string folderGbk = "\xC5\xE4\xD6\xC3";
    write(password + ".cnf", "[client]\npassword=from-utf8\n");
    write(passwordGbk + ".cnf", "[client]\npassword=from-gbk\n");
    write(folder + "/a.cnf", "[client]\nport=3311\n");
    write(folderGbk + "/a.cnf", "[client]\nport=3312\n");
    // A GBK comment makes the file GBK as a whole.
    const auto gbk = write("gbk.ini", "# \xD2\xBD\xD4\xBA\n[client]\n!include " + passwordGbk +
                                          ".cnf\n!includedir " + folderGbk + "\n");
    const auto utf8 =
        write("utf8.ini", "[client]\n!include " + password + ".cnf\n!includedir " + folder + "\n");
    EXPECT_EQ(qx::readSettingsFile(gbk).Connection.Password, "from-gbk");
    EXPECT_EQ(qx::readSettingsFile(gbk).Connection.Port, 3312);
    EXPECT_EQ(qx::readSettingsFile(utf8).Connection.Password, "from-utf8");
    EXPECT_EQ(qx::readSettingsFile(utf8).Connection.Port, 3311);

    const std::string missing = "\xE6\xA0\xB9\xE8\xAF\x81\xE4\xB9\xA6.pem"; // 根证书.pem
    const auto missingGbk = write("gbk-missing.ini", "# \xD2\xBD\xD4\xBA\n[client]\n!include "
                                                     "\xB8\xF9\xD6\xA4\xCA\xE9.pem\n");
    EXPECT_NE(refusal(missingGbk).find((dir_ / missing).string() + " does not exist"),
              std::string::npos)
        << refusal(missingGbk);
    // TLS files and the server's key take the same road.
    const auto tls = qx::readSettingsFile(
        write("tls.ini", "# \xD2\xBD\xD4\xBA\n[client]\nssl-ca=\xB8\xF9\xD6\xA4\xCA\xE9.pem\n"
                         "[qxinstall]\nserver-public-key-path=/k/\xB9\xAB\xD4\xBF.pem\n"));
    EXPECT_EQ(tls.Connection.Tls.Ca, dir_ / "\xB8\xF9\xD6\xA4\xCA\xE9.pem");
    EXPECT_EQ(tls.Connection.ServerPublicKeyPath, "/k/\xB9\xAB\xD4\xBF.pem");
}

TEST_F(SiteFiles, TheNoFileNoteNamesTheFolderAndANearMiss) {
    const EMyError error(2003, "Can't connect to MySQL server on 'h' (111)");
    const auto path = dir_ / "qxinstall.ini";
    const std::string alone = qx::withSettingsNote(error, {}, path).what();
    EXPECT_NE(alone.find("Looked in: " + dir_.string()), std::string::npos) << alone;
    EXPECT_EQ(alone.find("rename"), std::string::npos) << alone;
    for (const char* name : {"qxinstall.ini.txt", "QXINSTALL.txt"}) {
        SCOPED_TRACE(name);
        write(name, "[client]\n");
        const std::string note = qx::withSettingsNote(error, {}, path).what();
        EXPECT_NE(note.find(std::string("A file named ") + name +
                            " is there: rename it to "
                            "qxinstall.ini"),
                  std::string::npos)
            << note;
        std::filesystem::remove(dir_ / name);
    }
}

// A Unix socket at a path, removed with the object.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::filesystem::path& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~ListeningSocket() {
        ::close(fd_);
        std::filesystem::remove(path_);
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

private:
    std::filesystem::path path_;
    int fd_;
};

TEST_F(SiteFiles, TheSocketIsTheOneTheClientWouldTake) {
    const auto builtIn = dir_ / "mysqld.sock";
    const ListeningSocket listening(builtIn);
    struct Case {
        const char* text;
        std::string socket; // "@" stands for the built-in path
    };
    const Case cases[] = {
        {"[client]\nport=3308\n", "@"},
        {"[client]\nhost=localhost\n", "@"},
        {"[client]\nhost=localhost\nsocket=/s/a.sock\n", "/s/a.sock"},
        {"[client-server]\nsocket=/s/b.sock\n[client]\nport=3308\n", "/s/b.sock"},
        {"[client]\nsocket=/s/a.sock\nprotocol=tcp\n", ""},
        {"[client]\nhost=127.0.0.1\nsocket=/s/a.sock\n", ""},
        {"[client]\nhost=db.ward\n", ""},
        {"[client]\nhost=db.ward\nprotocol=SOCKET\nsocket=/s/a.sock\n", "/s/a.sock"},
    };
    const qx::OptionFileAccess noFiles = qx::fileSystemAccess();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string expected = c.socket == "@" ? builtIn.string() : c.socket;
        EXPECT_EQ(
            qx::parseSettings(c.text, dir_ / "q.ini", noFiles, builtIn).Connection.LocalSocket,
            expected);
    }
    // Without a socket at the built-in path, host=localhost and no host stay
    // on TCP as before: the client could not connect at all.
    EXPECT_EQ(
        qx::parseSettings("[client]\nhost=localhost\n", dir_ / "q.ini", noFiles, dir_ / "none.sock")
            .Connection.LocalSocket,
        "");
    // A Debian-style file: the socket comes from a folder of includes.
    write("mariadb.conf.d/50-client.cnf", "[client-server]\nsocket=/run/other.sock\n");
    const auto debian = write("my.cnf", "[client]\nport=3308\n!includedir mariadb.conf.d\n");
    EXPECT_EQ(qx::readSettingsFile(debian).Connection.LocalSocket, "/run/other.sock");
}

TEST(SiteNames, AProtocolTheClientDoesNotKnowIsRefused) {
    const auto refusal = refusalOf("[client]\nprotocol=udp\n");
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("key 'protocol': expected TCP, SOCKET, PIPE or MEMORY"),
              std::string::npos)
        << *refusal;
}

} // namespace
