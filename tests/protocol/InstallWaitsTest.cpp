// The install check under the policies and faults that could hold it or
// refuse it: autocommit off, a session whose character sets were changed, a
// server that knows no lock_wait_timeout, waits that run out, an installer
// that vanished while holding the lock, a server that stops answering.
#include "FakeInstallServer.h"
#include "InstallerUnderTest.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace qx::test;

namespace {

// The fake keeps back its answer to the first statement that starts with
// `statement` (and sends nothing else for it), as a path that went silent does.
void keepBackFirstAnswerTo(FakeInstallServer& server, std::string statement) {
    server.intercept = [statement = std::move(statement),
                        silent = true](const std::string& text) mutable {
        if (silent && text.starts_with(statement)) {
            silent = false;
            return std::optional(FakeInstallServer::Answer{});
        }
        return std::optional<FakeInstallServer::Answer>();
    };
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

TEST(InstallWaits, TheSessionIsMadeToMeanWhatTheLoginAskedForOnlyWhereItDiffers) {
    struct Case {
        const char* what;
        bool autocommit;
        const char* characterSetResults;
        bool setsNames;
    };
    const Case cases[] = {
        {"a default server", true, "latin1", false},
        {"autocommit off (server option or init_connect)", false, "latin1", false},
        {"init_connect SET NAMES utf8mb4", true, "utf8mb4", true},
        {"both", false, "utf8mb4", true},
    };
    for (const auto& c : cases) {
        FakeInstallServer server;
        server.autocommit = c.autocommit;
        server.characterSetResults = c.characterSetResults;
        Installer installer(server);
        EXPECT_EQ(installer.run(), "") << c.what;
        EXPECT_TRUE(server.registry) << c.what;
        // autocommit goes on in the settings ahead of the probe, the first
        // read: its open transaction would otherwise hold its metadata lock
        // for as long as a window waits after a failure. The lock statement
        // then needs no more of it.
        const auto probe =
            std::find(server.log.begin(), server.log.end(), "select * from qx_subsystem");
        ASSERT_NE(probe, server.log.end()) << c.what;
        ASSERT_NE(probe, server.log.begin()) << c.what;
        EXPECT_TRUE((probe - 1)->starts_with("SET SESSION ")) << c.what;
        EXPECT_TRUE(contains(*(probe - 1), "autocommit = 1")) << c.what;
        EXPECT_FALSE(sent(server, "SET SESSION autocommit = 1")) << c.what;
        // The character sets go back to latin1 before the marker and the script.
        const auto names = std::find(server.log.begin(), server.log.end(), "SET NAMES latin1");
        EXPECT_EQ(names != server.log.end(), c.setsNames) << c.what;
        if (c.setsNames) {
            ASSERT_NE(names + 1, server.log.end()) << c.what;
            EXPECT_TRUE((names + 1)->starts_with("CREATE TABLE qx_install_unfinished")) << c.what;
        }
    }
}

TEST(InstallWaits, AServerWithoutLockWaitTimeoutGetsThePlainProbe) {
    FakeInstallServer server;
    server.serverVersion = "5.1.73-log";
    Installer installer(server);
    EXPECT_EQ(installer.run(), "");
    // Only the answer limits go ahead of the probe.
    ASSERT_GE(server.log.size(), 3U);
    EXPECT_EQ(server.log[1], "SET SESSION sql_select_limit = 18446744073709551615, "
                             "sql_big_selects = 1, sql_safe_updates = 0, autocommit = 1");
    EXPECT_EQ(server.log[2], "select * from qx_subsystem");
    EXPECT_FALSE(sent(server, "SET SESSION lock_wait_timeout"));
    EXPECT_FALSE(std::any_of(server.log.begin(), server.log.end(), [](const std::string& s) {
        return contains(s, "lock_wait_timeout") && !contains(s, "innodb_lock_wait_timeout");
    }));
    EXPECT_TRUE(server.registry);
}

TEST(InstallWaits, AWaitThatRanOutNamesTheLockAndChangesNothing) {
    struct Case {
        const char* what;
        bool registry;
        bool marker;
        const char* statement; // the one whose wait runs out
        int error;
        const char* advice;
    };
    const Case cases[] = {
        {"LOCK TABLES on the registry over a complete install", true, false,
         "select * from qx_subsystem", 1205,
         "Another session holds a lock on the table qx_subsystem"},
        {"LOCK TABLES on the registry over an unfinished install", true, true,
         "select * from qx_subsystem", 1205,
         "Another session holds a lock on the table qx_subsystem"},
        {"the server's max_statement_time below lock-wait-timeout", true, false,
         "select * from qx_subsystem", 1969, "max_statement_time"},
        {"a lock on the marker", true, true, "SELECT table_comment", 1205,
         "Another session holds a lock on the table qx_install_unfinished"},
    };
    for (const auto& c : cases) {
        FakeInstallServer server;
        server.registry = c.registry;
        if (c.marker) {
            server.markerComment = "qxinstall: the permission tables are not complete";
        }
        const auto markerBefore = server.markerComment;
        server.intercept = [&c](const std::string& statement) {
            return statement.starts_with(c.statement)
                       ? std::optional(FakeInstallServer::error(c.error, "the wait ran out"))
                       : std::nullopt;
        };
        Installer installer(server);
        const std::string message = installer.run();
        EXPECT_TRUE(message.starts_with("the wait ran out\n")) << c.what << ": " << message;
        EXPECT_TRUE(contains(message, c.advice)) << c.what << ": " << message;
        EXPECT_TRUE(contains(message, "Nothing was changed")) << c.what << ": " << message;
        EXPECT_FALSE(sent(server, "-- MyDAC")) << c.what;
        EXPECT_FALSE(sent(server, "CREATE TABLE")) << c.what;
        EXPECT_EQ(server.registry, c.registry) << c.what;
        EXPECT_EQ(server.markerComment, markerBefore) << c.what;
    }
}

TEST(InstallWaits, AnInstallerWhoseClientVanishedIsEndedAndTheInstallGoesOn) {
    FakeInstallServer server;
    server.namedLockFree = false;
    server.holderCommand = "Sleep";
    server.holderIdleSeconds = 31; // longer than read-timeout: no live installer idles that long
    Installer installer(server);
    EXPECT_EQ(installer.run(), "");
    EXPECT_TRUE(sent(server, "KILL 7"));
    EXPECT_TRUE(server.registry);
    EXPECT_FALSE(server.markerComment);
}

// A lock-wait-timeout no longer than the look at the holder is spent by the
// first wait: the vanished holder is ended at its end, and the lock it freed
// is still taken.
TEST(InstallWaits, AHolderEndedAsTheWaitRunsOutLeavesTheLockToTake) {
    FakeInstallServer server;
    server.namedLockFree = false;
    server.holderCommand = "Sleep";
    server.holderIdleSeconds = 31;
    server.intercept = [&server](const std::string& statement) {
        if (statement.starts_with("SELECT GET_LOCK(") && !server.namedLockFree) {
            std::this_thread::sleep_for(std::chrono::seconds(1)); // the server's wait
        }
        return std::optional<FakeInstallServer::Answer>();
    };
    Installer installer(server);
    EXPECT_EQ(installer.run(1), "");
    EXPECT_TRUE(sent(server, "KILL 7"));
    EXPECT_TRUE(sent(server, "SELECT GET_LOCK(CONCAT('qxinstall:', LEFT(DATABASE(), 54)), 0)"));
    EXPECT_TRUE(server.registry);
    EXPECT_FALSE(server.markerComment);
}

// The session lost while it ends a vanished holder: the run ends as a lost
// session that never had the lock, not as a wait for a holder still there.
TEST(InstallWaits, ASessionLostWhileItEndsAHolderEndsTheRunAsLost) {
    for (const char* lostAt : {"KILL 7", "SELECT COUNT(*) FROM information_schema.processlist"}) {
        SCOPED_TRACE(lostAt);
        FakeInstallServer server;
        server.namedLockFree = false;
        server.holderCommand = "Sleep";
        server.holderIdleSeconds = 31;
        server.intercept = [lostAt](const std::string& statement) {
            return statement.starts_with(lostAt) ? std::optional(FakeInstallServer::drop())
                                                 : std::nullopt;
        };
        Installer installer(server);
        const std::string message = installer.run();
        EXPECT_TRUE(message.starts_with("Lost connection to MySQL server during query\nThe "
                                        "connection was lost while the installer asked for"))
            << message;
        EXPECT_FALSE(server.registry);
    }
}

TEST(InstallWaits, AHolderThatMayNotBeEndedIsNamedWithTheKillToRun) {
    struct Case {
        const char* what;
        std::function<void(FakeInstallServer&)> arrange;
        const char* advice;
        bool killSent;
    };
    const Case cases[] = {
        {"a live installer in the middle of its script",
         [](FakeInstallServer& s) {
             s.holderCommand = "Query";
             s.holderIdleSeconds = 300;
         },
         "Connection 7 of 'installer'@'10.0.0.8' holds the installer's lock (Query, 300 seconds). "
         "If no installer is running any more, end it with KILL 7",
         false},
        {"a live installer between two statements",
         [](FakeInstallServer& s) {
             s.holderCommand = "Sleep";
             s.holderIdleSeconds = 2;
         },
         "holds the installer's lock (Sleep, 2 seconds)", false},
        {"an orphan of another account",
         [](FakeInstallServer& s) {
             s.holderCommand = "Sleep";
             s.holderIdleSeconds = 31;
             s.holderMayBeEnded = false;
         },
         "this account may not end another account's connection. An administrator can end it "
         "with KILL 7",
         true},
        {"a holder this account may not see", [](FakeInstallServer& s) { s.holderVisible = false; },
         "Connection 7 holds the installer's lock; this account may not see what it does (that "
         "needs the PROCESS right). If no installer is running any more, an administrator can "
         "end it with KILL 7",
         false},
    };
    for (const auto& c : cases) {
        FakeInstallServer server;
        server.namedLockFree = false;
        c.arrange(server);
        Installer installer(server);
        const std::string message = installer.run(1);
        EXPECT_TRUE(message.starts_with(c.killSent ? "The installation lock of database 'velmora' "
                                                     "is held by an installer that is gone"
                                                   : "Another installation into database "
                                                     "'velmora' is running and did not end "
                                                     "within 1 second."))
            << c.what << ": " << message;
        EXPECT_TRUE(contains(message, c.advice)) << c.what << ": " << message;
        EXPECT_EQ(sent(server, "KILL 7"), c.killSent) << c.what;
        EXPECT_FALSE(server.registry) << c.what;
        EXPECT_FALSE(sent(server, "-- MyDAC")) << c.what;
    }
}

TEST(InstallWaits, AServerThatStopsAnsweringEndsTheRunAndIsNamed) {
    struct Case {
        const char* statement; // whose answer never comes
        bool installed;        // the run could end well on a reopened session
        bool markerLeft;
        bool ended; // the silent session held the lock, so the run ends it
        int waited; // seconds: read-timeout (30) beyond the answer's own lock wait
    };
    const Case cases[] = {
        // The no-op run's read-only probe runs once more on a reopened session.
        {"select * from qx_subsystem", true, false, false, 5 + 30},
        // The lock was not granted: the silent session holds nothing to end.
        // The lock is asked for 2 seconds at a time.
        {"SELECT GET_LOCK", false, false, false, 2 + 30},
        {"-- MyDAC", false, true, true, 5 + 30},
        // Not sent again on the reopened session, which holds no lock: the
        // marker stays and the next run installs again.
        {"DROP TABLE IF EXISTS qx_install_unfinished", false, true, true, 5 + 30},
    };
    for (const auto& c : cases) {
        // The fake sends nothing and keeps the connection, as a path that went
        // silent does, until the answer limit ends the wait.
        FakeInstallServer server;
        keepBackFirstAnswerTo(server, c.statement);
        Installer installer(server);
        const std::string message = installer.run();
        ASSERT_EQ(server.silentWaits.size(), 1U) << c.statement;
        EXPECT_NEAR(server.silentWaits.front(), c.waited, 1.0) << c.statement;
        EXPECT_EQ(server.markerComment.has_value(), c.markerLeft) << c.statement;
        if (c.installed) {
            EXPECT_EQ(message, "") << c.statement;
            EXPECT_TRUE(server.registry) << c.statement;
            continue;
        }
        EXPECT_TRUE(message.starts_with("Lost connection to MySQL server during query\nThe "
                                        "server db.example:3308 stopped answering"))
            << c.statement << ": " << message;
        // A silent session holding the lock is ended before anything else, so
        // whatever it still runs on the server cannot run beside the next attempt.
        EXPECT_EQ(sent(server, "KILL 42"), c.ended) << c.statement;
        EXPECT_EQ(server.lockSession, 0U) << c.statement;
    }
}

// Asks the check to stop once it reports the step.
class StopAt final : public qx::install::CheckProgress {
public:
    explicit StopAt(qx::install::CheckStatus::Step step) : step_(step) {}
    void report(const qx::install::CheckStatus& status) override {
        reached_ = reached_ || status.step == step_;
    }
    bool stopRequested() const override { return reached_; }

private:
    qx::install::CheckStatus::Step step_;
    bool reached_ = false;
};

TEST(InstallWaits, AStopEndsTheCheckAsALostSessionIsEndedWithinASecond) {
    using Step = qx::install::CheckStatus::Step;
    struct Case {
        const char* statement; // whose answer the server keeps back
        Step step;             // the check's step then, where the person stops it
        bool markerLeft;
        bool ended; // the stopped session held the installers' lock, so it is ended
    };
    const Case cases[] = {
        {"SELECT GET_LOCK", Step::WaitingForInstaller, false, false},
        // Nothing half made is taken for done: the marker stays, and the
        // statement still running on the server is ended with the lock it holds.
        {"-- MyDAC", Step::RunningScript, true, true},
    };
    for (const auto& c : cases) {
        FakeInstallServer server;
        server.silenceLasts = true;
        keepBackFirstAnswerTo(server, c.statement);
        Installer installer(server);
        StopAt progress(c.step);
        qx::install::ProgressWatch watch(installer.connection, progress);
        const auto started = std::chrono::steady_clock::now();
        const std::string message = installer.run(30, 30, &watch);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1))
            << c.statement;
        // Lost before or after the statement went out whole.
        EXPECT_TRUE(message.starts_with("Lost connection to MySQL server during query") ||
                    message.starts_with("MySQL server has gone away"))
            << c.statement << ": " << message;
        EXPECT_EQ(server.markerComment.has_value(), c.markerLeft) << c.statement;
        EXPECT_EQ(sent(server, "KILL 42"), c.ended) << c.statement;
        EXPECT_EQ(server.lockSession, 0U) << c.statement;
        EXPECT_FALSE(server.registry) << c.statement;
    }
}

TEST(InstallWaits, TheCleanUpOfAFailedScriptSharesTheScriptsWait) {
    FakeInstallServer server;
    server.scriptFailsAtStatement = 13;
    server.scriptError = 1205;
    server.intercept = [](const std::string& statement) {
        if (statement.starts_with("-- MyDAC")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2100)); // the script's lock wait
        }
        return std::optional<FakeInstallServer::Answer>();
    };
    Installer installer(server);
    installer.run(3);
    EXPECT_TRUE(sent(server, "SET SESSION lock_wait_timeout = 1")) << "clean-up's bound";
    EXPECT_FALSE(server.registry);
}

TEST(InstallWaits, AnAnswerWithoutItsRowIsNamedNeverTakenForAHeldLock) {
    // A proxy, or a limit the session could not lift, cuts the answer of a
    // statement that always has a row: the run ends at once, naming it,
    // instead of waiting for a lock no one holds or reading a missing value.
    struct Case {
        std::string statement;
        std::size_t columns;
    };
    for (const Case& c : {Case{"SELECT GET_LOCK(", 7}, Case{"SELECT IS_USED_LOCK(", 4}}) {
        const std::string& statement = c.statement;
        SCOPED_TRACE(statement);
        FakeInstallServer server;
        // The holder is looked at only while the lock is taken.
        server.namedLockFree = statement == "SELECT GET_LOCK(";
        server.intercept = [&c](const std::string& text) {
            return text.starts_with(c.statement)
                       ? std::optional(FakeInstallServer::rows({}, c.columns))
                       : std::nullopt;
        };
        Installer installer(server);
        const auto started = std::chrono::steady_clock::now();
        const std::string message = installer.run();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_NE(message.find("without the row it always returns"), std::string::npos) << message;
        EXPECT_NE(message.find(statement), std::string::npos) << message;
        EXPECT_EQ(message.find("Another installation"), std::string::npos) << message;
        EXPECT_FALSE(sent(server, "CREATE TABLE qx_install_unfinished"));
    }
}

} // namespace
