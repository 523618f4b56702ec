// The check that the server reached over TCP is the one behind the socket the
// mariadb client would take with the same settings.
#include "ServerIdentity.h"

#include "EMyError.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using qx::install::requireClientsServer;
using qx::install::ServerIdentity;

// Runs requireClientsServer against paths in a temporary folder and reads its refusals. SetUp
// makes one socket path reachable under two names and puts the one through the link into
// settings_; refusal turns the outcome of a check into a string, empty for a pass, which the tests
// compare or search. A test that needs other settings changes settings_ before it calls refusal.
// The process id in the folder's name keeps test processes running side by side apart.
class ServerIdentityCheck : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("qx-identity-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "run/mysqld");
        // /var/run -> /run, as on Debian: the same socket under two names.
        std::filesystem::create_directories(dir_ / "var");
        std::filesystem::create_directory_symlink(dir_ / "run", dir_ / "var/run");
        // This is an ordinary file, not a socket, and the cases that expect a pass hold with it.
        std::ofstream(dir_ / "run/mysqld/mysqld.sock").put('\n');
        settings_.Server = "";
        settings_.Port = 3308;
        // The settings go through the link while socketPath names the target, so comparing the two
        // strings alone would refuse the first passing case.
        settings_.LocalSocket = (dir_ / "var/run/mysqld/mysqld.sock").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The refusal, or empty when the server is the client's.
    std::string refusal(const ServerIdentity& reached, const std::string& here = "ward-db") {
        try {
            requireClientsServer(settings_, reached, here);
        } catch (const EMyError& error) {
            return error.what();
        }
        return {};
    }

    std::string socketPath() const { return (dir_ / "run/mysqld/mysqld.sock").string(); }

    std::filesystem::path dir_;
    qx::ConnectionSettings settings_;
};

TEST_F(ServerIdentityCheck, TheSameServerUnderAnotherNameForItsSocketPasses) {
    EXPECT_EQ(refusal({"ward-db", socketPath(), "3308"}), "");
    EXPECT_EQ(refusal({"WARD-DB", socketPath(), "3308"}), ""); // host names in any case
    EXPECT_EQ(refusal({"ward-db", settings_.LocalSocket, "3308"}), "");
}

TEST_F(ServerIdentityCheck, AnyDifferenceIsRefusedNamingWhatToWrite) {
    struct Case {
        const char* name;
        ServerIdentity reached;
    };
    const Case cases[] = {
        {"another socket", {"ward-db", (dir_ / "run/mysqld/other.sock").string(), "3308"}},
        {"no socket", {"ward-db", "", "3308"}},
        {"another machine", {"backup-db", socketPath(), "3308"}},
        {"another port behind a forwarder", {"ward-db", socketPath(), "3306"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = refusal(c.reached);
        EXPECT_NE(message.find("local socket " + settings_.LocalSocket), std::string::npos)
            << message;
        EXPECT_NE(message.find("TCP at ward-db, port 3308"), std::string::npos) << message;
        EXPECT_NE(message.find("protocol=TCP"), std::string::npos) << message;
        EXPECT_NE(message.find("host=127.0.0.1"), std::string::npos) << message;
        // The message has to give both sides: in the forwarder case it names port 3308 as the one
        // tried and port 3306 as the one the server reports.
        EXPECT_NE(message.find("runs on " + c.reached.HostName + ", port " + c.reached.Port),
                  std::string::npos)
            << message;
    }
}

TEST_F(ServerIdentityCheck, NothingIsCheckedWhenTheClientWouldUseTcpToo) {
    // Host, socket and port all differ below, so the pass can only come from the empty
    // LocalSocket.
    settings_.LocalSocket.clear();
    EXPECT_EQ(refusal({"elsewhere", "/tmp/x.sock", "1"}), "");
}

TEST_F(ServerIdentityCheck, TheHostReachedIsTheOneTheSettingsName) {
    // With Server empty, as in the tests above, the message names the host passed as here,
    // ward-db; a Server that is set takes its place.
    settings_.Server = "localhost";
    const std::string message = refusal({"ward-db", "", "3308"});
    EXPECT_NE(message.find("TCP at localhost, port 3308"), std::string::npos) << message;
}

TEST(ServerIdentityColumns, AreTheThreeTheCheckReadsInItsOrder) {
    // The cases above fill ServerIdentity by position in this same order, so a column moved here
    // would land in the wrong member.
    EXPECT_EQ(qx::install::kServerIdentityColumns, "@@hostname, @@socket, @@port");
}

} // namespace
