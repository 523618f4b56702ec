// The install check against the sandbox MariaDB: installers at once, a
// session the server closed while the window waited, and sql_modes that
// would change the script's meaning.
#include "InstallCheck.h"
#include "Sandbox.h"
#include "SetupScript.h"
#include "TMyQuery.h"

#include <gtest/gtest.h>
#include <thread>

using namespace qx::test;

namespace {

// contents() pastes this list into a single CHECKSUM TABLE statement, so a table left out here
// would be compared by name only, not by its rows.
const std::string kTables = "qx_right, qx_rolessubsys, qx_subsystem, qxlist, qxroles, roles";

// One copy of the installer: its session and its two queries.
struct Installer {
    // Both queries hold a pointer to this object's own connection, so an Installer has to stay
    // where it was built.
    Installer() {
        useSandbox(connection);
        probe.Connection = &connection;
        probe.SQL = {"select * from qx_subsystem"};
        script.Connection = &connection;
        script.SQL = qx::setupScriptLines();
    }
    void run() { qx::install::RunInstallCheck(connection, probe, script, qx::InstallSettings{}); }
    // Opens the session first, so that a SET SESSION given here acts on the same connection that
    // run() uses afterwards.
    void execute(const std::string& sql) {
        connection.SetConnected(true);
        connection.runStatement(sql, TMyAnswerMode::ReadAll, 0);
    }

    TMyConnection connection;
    TMyQuery probe;
    TMyQuery script;
};

// The six tables' contents, row by row, and whatever else velmora holds.
std::vector<std::vector<std::string>> contents() {
    // EXTENDED makes the server read every row, and the answer is one name and checksum per table.
    auto rows = adminQuery("CHECKSUM TABLE " + kTables + " EXTENDED");
    const auto others = adminQuery("SELECT table_name FROM information_schema.tables WHERE "
                                   "table_schema = 'velmora' ORDER BY table_name");
    rows.insert(rows.end(), others.begin(), others.end());
    return rows;
}

// Leaves the finished install in the database; a test that wants an empty start has to call
// emptyDatabase() again.
std::vector<std::vector<std::string>> referenceInstall() {
    emptyDatabase();
    Installer installer;
    installer.run();
    return contents();
}

TEST(InstallCheckServer, InstallersStartedAtOnceLeaveOneCompleteInstall) {
    const auto complete = referenceInstall();
    constexpr int kCopies = 4;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        emptyDatabase();
        std::vector<std::string> errors(kCopies);
        {
            // The inner scope makes the jthreads join before errors is read. Each thread writes
            // only its own element, so no lock is needed.
            std::vector<std::jthread> copies;
            for (int copy = 0; copy < kCopies; ++copy) {
                copies.emplace_back([&errors, copy] {
                    try {
                        Installer installer;
                        installer.run();
                    } catch (const EMyError& error) {
                        errors[copy] = error.what();
                    }
                });
            }
        }
        for (const auto& error : errors) {
            EXPECT_EQ(error, "") << "round " << round;
        }
        EXPECT_EQ(contents(), complete) << "round " << round;
    }
}

// The database still holds the reference install here, so the run must also leave a complete
// install unchanged.
TEST(InstallCheckServer, ASessionTheServerClosedWhileWaitingIsOpenedAgainForTheProbe) {
    const auto complete = referenceInstall();
    Installer installer;
    installer.execute("SET SESSION wait_timeout = 1");
    // The sleep has to outlast the one-second wait_timeout, or the session would still be open and
    // nothing would be reopened.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_NO_THROW(installer.run());
    EXPECT_EQ(contents(), complete);
}

TEST(InstallCheckServer, TheScriptMeansTheSameUnderAnySqlMode) {
    const auto complete = referenceInstall();
    for (const std::string mode :
         {"ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,"
          "ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION",
          "NO_BACKSLASH_ESCAPES,ANSI_QUOTES,STRICT_ALL_TABLES", "TRADITIONAL"}) {
        emptyDatabase();
        Installer installer;
        installer.execute("SET SESSION sql_mode = '" + mode + "'");
        EXPECT_NO_THROW(installer.run()) << mode;
        EXPECT_EQ(contents(), complete) << mode;
    }
}

} // namespace
