// The install check's decisions against a server in miniature: what goes on
// the wire in each situation, and what the tables are left as.
#include "InstallCheck.h"

#include "FakeInstallServer.h"
#include "InstallerUnderTest.h"
#include "NodeIdentity.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace qx::test;
using Trail = std::vector<std::string>;

namespace {

constexpr const char* kOurMark = "qxinstall: the permission tables are not complete";

// The probe, its lock wait bounded in the same round trip.
const Trail kProbe = {"SET SESSION", "select *"};
// Behind it, where the registry answers: the install's tables opened, then
// the marker read.
const Trail kBehindProbe = {"SELECT 1", "SELECT table_comment"};
// Before the lock, once an install is needed: whether the server may be written.
constexpr const char* kReadOnlyCheck = "SELECT @@GLOBAL.read_only";

// What a complete install sends after the check found it needed: the probe
// and the marker check again, the session settings with the marker, the
// script, the marker's drop, the lock's release.
const Trail kInstallAfterLock = {
    "SET SESSION",  "select *", "SELECT table_comment", "SET SESSION",
    "CREATE TABLE", "-- MyDAC", "DROP TABLE",           "DO RELEASE_LOCK(CONCAT('qxinstall:',",
};

Trail concat(Trail head, const Trail& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(InstallCheck, AFinishedInstallIsRecognisedWithoutLockMarkerOrScript) {
    FakeInstallServer server;
    server.registry = true;
    Installer installer(server);
    EXPECT_EQ(installer.run(), "");
    EXPECT_EQ(server.trail(), concat(concat({"connect"}, kProbe), kBehindProbe));
    EXPECT_EQ(server.queries, 1) << "the probe and the marker read in one round trip";
    EXPECT_FALSE(server.markerComment);
}

// Whether the marker is there decides between "installed" and "install
// again"; a marker that is not ours, or that the account cannot read, must
// never count as absent.
TEST(InstallCheck, AMarkerThatCannotBeToldIsNeverTakenForAbsent) {
    struct Case {
        const char* what;
        std::optional<FakeInstallServer::Answer> markerAnswer;
        const char* message; // the start of the message
    };
    const Case cases[] = {
        {"a table of the marker's name that is not ours",
         FakeInstallServer::rows({{"site data"}}, 1),
         "The database holds a table qx_install_unfinished that this program did not make"},
        {"an account whose grants hide the marker",
         FakeInstallServer::error(1142, "SELECT command denied to user 'ward'@'127.0.0.1' for "
                                        "table 'qx_install_unfinished'"),
         "SELECT command denied to user 'ward'@'127.0.0.1' for table 'qx_install_unfinished'\n"
         "The installer cannot tell whether an earlier installation into database 'velmora' was "
         "left unfinished"},
        {"a marker the engine cannot open",
         FakeInstallServer::error(1932, "Table 'velmora.qx_install_unfinished' doesn't exist in "
                                        "engine"),
         "Table 'velmora.qx_install_unfinished' doesn't exist in engine\nThe installer cannot "
         "tell"},
        {"a marker readable but missing from information_schema", FakeInstallServer::rows({}, 1),
         "The table qx_install_unfinished exists, but its comment cannot be read"},
    };
    for (const auto& c : cases) {
        FakeInstallServer server;
        server.registry = true;
        server.intercept = [&c](const std::string& statement) {
            return statement.starts_with("SELECT table_comment") ? c.markerAnswer : std::nullopt;
        };
        Installer installer(server);
        const std::string message = installer.run();
        EXPECT_TRUE(message.starts_with(c.message)) << c.what << ": " << message;
        const Trail trail = server.trail();
        EXPECT_EQ(std::count(trail.begin(), trail.end(), "-- MyDAC"), 0) << c.what;
        EXPECT_TRUE(server.registry) << c.what;
    }
}

TEST(InstallCheck, AMissingOrUnfinishedInstallIsInstalledUnderTheLock) {
    struct Case {
        const char* what;
        bool registry;
        bool marker;
        Trail beforeLock;
    };
    const Case cases[] = {
        {"empty database", false, false, concat({"connect"}, kProbe)},
        {"registry with our marker", true, true, concat(concat({"connect"}, kProbe), kBehindProbe)},
        {"our marker without registry", false, true, concat({"connect"}, kProbe)},
    };
    for (const auto& c : cases) {
        FakeInstallServer server;
        server.registry = c.registry;
        if (c.marker) {
            server.markerComment = kOurMark;
        }
        Installer installer(server);
        EXPECT_EQ(installer.run(), "") << c.what;
        Trail expected =
            concat(concat(c.beforeLock, {kReadOnlyCheck, "SELECT GET_LOCK(CONCAT('qxinstall:',"}),
                   kInstallAfterLock);
        if (c.marker) {
            // The marker is made with the script's session settings, only when missing.
            expected.erase(std::find(expected.begin(), expected.end(), "CREATE TABLE"));
        }
        EXPECT_EQ(server.trail(), expected) << c.what;
        EXPECT_TRUE(server.registry) << c.what;
        EXPECT_FALSE(server.markerComment) << c.what;
    }
}

TEST(InstallCheck, ACopyThatWaitedForTheLockFindsTheInstallDone) {
    FakeInstallServer server;
    server.intercept = [&server](const std::string& statement) {
        if (statement.starts_with("SELECT GET_LOCK")) {
            server.registry = true; // another copy finished while this one waited
        }
        return std::optional<FakeInstallServer::Answer>();
    };
    Installer installer(server);
    EXPECT_EQ(installer.run(), "");
    EXPECT_EQ(server.trail(),
              (Trail{"connect", "SET SESSION", "select *", kReadOnlyCheck,
                     "SELECT GET_LOCK(CONCAT('qxinstall:',", "SET SESSION", "select *",
                     "SELECT table_comment", "DO RELEASE_LOCK(CONCAT('qxinstall:',"}));
}

TEST(InstallCheck, RefusalsBeforeTheScriptLeaveNothingBehind) {
    struct Case {
        const char* what;
        std::function<void(FakeInstallServer&)> arrange;
        const char* message; // the start of the message
    };
    const Case cases[] = {
        {"another installer holds the lock", [](FakeInstallServer& s) { s.namedLockFree = false; },
         "Another installation into database 'velmora' is running and did not end within 1 "
         "second."},
        {"the script is larger than the server's max_allowed_packet",
         [](FakeInstallServer& s) { s.maxAllowedPacket = 4096; }, "The setup script is "},
        {"a table of the marker's name that is not ours",
         [](FakeInstallServer& s) { s.markerComment = "site data"; },
         "The database holds a table qx_install_unfinished that this program did not make"},
        {"the marker may not be created",
         [](FakeInstallServer& s) {
             s.intercept = [](const std::string& statement) {
                 return statement.starts_with("CREATE TABLE qx_install_unfinished")
                            ? std::optional(FakeInstallServer::error(
                                  1142, "CREATE command denied to user 'reader'@'127.0.0.1'"))
                            : std::nullopt;
             };
         },
         "CREATE command denied to user 'reader'@'127.0.0.1'\nThe installer keeps a table "
         "qx_install_unfinished while it installs. Nothing was changed. The account needs: GRANT "
         "SELECT, CREATE, DROP ON `velmora`.`qx_install_unfinished`"},
        {"a backup's lock blocks the marker",
         [](FakeInstallServer& s) {
             s.intercept = [](const std::string& statement) {
                 return statement.starts_with("CREATE TABLE qx_install_unfinished")
                            ? std::optional(FakeInstallServer::error(
                                  1205, "Lock wait timeout exceeded; try restarting transaction"))
                            : std::nullopt;
             };
         },
         "Lock wait timeout exceeded; try restarting transaction\nAnother session holds a lock "
         "on the table qx_install_unfinished in database 'velmora': LOCK TABLES, a long "
         "transaction, or "
         "a backup"},
    };
    for (const auto& c : cases) {
        FakeInstallServer server;
        c.arrange(server);
        const auto markerBefore = server.markerComment;
        Installer installer(server);
        const std::string message = installer.run(1);
        EXPECT_TRUE(message.starts_with(c.message)) << c.what << ": " << message;
        const Trail trail = server.trail();
        EXPECT_EQ(std::count(trail.begin(), trail.end(), "-- MyDAC"), 0) << c.what;
        EXPECT_FALSE(server.registry) << c.what;
        EXPECT_EQ(server.markerComment, markerBefore) << c.what;
    }
}

TEST(InstallCheck, TheScriptSizeMessageNamesTheSizeAndALimitTheServerKeeps) {
    FakeInstallServer server;
    server.maxAllowedPacket = 4096;
    Installer installer(server);
    std::size_t size = 0;
    for (const auto piece : installer.script.TextPieces()) {
        size += piece.size();
    }
    EXPECT_EQ(installer.run(),
              "The setup script is " + std::to_string(size) +
                  " bytes, more than the server takes in one statement (max_allowed_packet = "
                  "4096 bytes). Nothing was changed. Raise max_allowed_packet on the server to "
                  "at least " +
                  std::to_string((size + 1 + 1023) / 1024 * 1024) + " and try again");
}

TEST(InstallCheck, AScriptThatFailsOnTheLiveSessionIsCleanedUp) {
    // Before any table, at the registry's write lock, after the registry was
    // filled, at the last statement.
    for (const int failing : {1, 13, 14, 33}) {
        FakeInstallServer server;
        server.scriptFailsAtStatement = failing;
        Installer installer(server);
        EXPECT_EQ(installer.run(), "refused") << failing;
        // The script's error is "already exists": after the clean-up the
        // install's tables are looked up for a view in the script's way.
        const Trail cleanUp = lastStatements(server.log, 6);
        ASSERT_EQ(cleanUp.size(), 6U) << failing;
        EXPECT_EQ(Trail(cleanUp.begin(), cleanUp.end() - 2),
                  (Trail{"UNLOCK TABLES", "SET SESSION lock_wait_timeout = 5",
                         "DROP TABLE IF EXISTS qx_subsystem",
                         "DROP TABLE IF EXISTS qx_install_unfinished"}))
            << failing;
        EXPECT_TRUE(cleanUp[4].starts_with("SELECT table_name, table_type")) << failing;
        EXPECT_TRUE(cleanUp.back().starts_with("DO RELEASE_LOCK")) << failing;
        EXPECT_FALSE(server.registry) << failing;
        EXPECT_FALSE(server.markerComment) << failing;
    }
}

TEST(InstallCheck, ALockWaitThatRanOutSaysWhatHoldsTheTables) {
    FakeInstallServer server;
    server.scriptFailsAtStatement = 1;
    server.scriptError = 1205;
    Installer installer(server);
    const std::string message = installer.run();
    EXPECT_TRUE(message.starts_with("refused\nAnother session holds a lock on the permission "
                                    "tables (qx_right, qx_rolessubsys, qx_subsystem, qxlist, "
                                    "qxroles, roles) in database 'velmora'"))
        << message;
    EXPECT_NE(message.find("a backup"), std::string::npos) << message;
    EXPECT_FALSE(server.markerComment);
}

// A release the server refuses leaves the named lock with the session: ending
// the session frees it, so a window waiting on its message holds no other
// installer off.
// A part of the lock the server would not free (a backup's lock on the lock
// row's table that outlasts the wait, say) goes with the session's end: the
// named lock at once, the row as stale.
TEST(InstallCheck, ARefusedReleaseEndsTheSession) {
    const struct {
        const char* run;
        bool scriptRefused;
        const char* refusedRelease;
    } cases[] = {
        {"an install", false, "DO RELEASE_LOCK("},
        {"a refused script", true, "DO RELEASE_LOCK("},
        {"an install on a cluster", false, "DELETE FROM qx_install_lock"},
        {"a refused script on a cluster", true, "DELETE FROM qx_install_lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run);
        FakeInstallServer server;
        server.clusterNode = std::string_view(c.refusedRelease).starts_with("DELETE");
        server.intercept = [&](const std::string& statement) {
            if (statement.starts_with(c.refusedRelease)) {
                return std::optional(FakeInstallServer::error(
                    1205, "Lock wait timeout exceeded; try restarting transaction"));
            }
            if (c.scriptRefused && statement.starts_with("-- MyDAC")) {
                return std::optional(FakeInstallServer::error(1142, "INSERT command denied"));
            }
            return std::optional<FakeInstallServer::Answer>();
        };
        Installer installer(server);
        const std::string message = installer.run();
        EXPECT_EQ(message.empty(), !c.scriptRefused) << message;
        EXPECT_TRUE(sent(server, c.refusedRelease));
        EXPECT_FALSE(installer.connection.Connected());
    }
}

// A connection number names a session only on the server that gave it, and
// only since that server's start: the reopened session may reach another
// server behind the same name (a balancer), or the same one restarted, where
// 42 is a stranger's session holding the lock. It is left alone.
TEST(InstallCheck, ALostNumberOnAnotherServerOrSinceARestartIsNotEnded) {
    const struct {
        const char* where;
        std::function<void(FakeInstallServer&)> reopenedSees;
    } cases[] = {
        {"another server", [](FakeInstallServer& s) { s.serverName = "db1:3306"; }},
        {"the server restarted", [](FakeInstallServer& s) { s.connectionId = 5; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        FakeInstallServer server;
        server.intercept = [&](const std::string& statement) {
            if (!statement.starts_with("-- MyDAC")) {
                return std::optional<FakeInstallServer::Answer>();
            }
            c.reopenedSees(server);
            return std::optional(FakeInstallServer::drop());
        };
        Installer installer(server);
        const std::string message = installer.run();
        EXPECT_FALSE(sent(server, "KILL 42"));
        EXPECT_EQ(server.lockSession, 42U); // the stranger keeps its lock
        EXPECT_FALSE(sent(server, "DELETE FROM qx_install_lock"));
        EXPECT_NE(message.find("connection 42 is not this program's"), std::string::npos)
            << message;
        EXPECT_TRUE(server.markerComment);
    }
}

TEST(InstallCheck, AConnectionLostDuringTheScriptIsEndedAndTheMarkerKept) {
    FakeInstallServer server;
    server.intercept = dropAt("-- MyDAC");
    Installer installer(server);
    EXPECT_EQ(installer.run(), "Lost connection to MySQL server during query");
    const Trail afterScript = statementsAfter(server.trail(), "-- MyDAC");
    // The id is the one the lock's round trip reported for the script's session;
    // the reopened session first sees that session holding the lock. It holds
    // no lock itself, so it releases none; once 42 has gone, 42's lock row on
    // this node (on a cluster) goes too. Its first statement lifts the limits
    // that would cut its answers.
    EXPECT_EQ(afterScript,
              (Trail{"connect", "SET SESSION", "SELECT COALESCE(IS_USED_LOCK(CONCAT('qxinstall:',",
                     "KILL 42", "SELECT COUNT(*)", "SET SESSION", "DELETE FROM"}));
    EXPECT_TRUE(sent(server, "DELETE FROM qx_install_lock WHERE name = DATABASE() AND "
                             "connection_id = 42 AND node = " +
                                 std::string(qx::install::kNodeIdentity)));
    EXPECT_EQ(server.connectionId, 43U);
    EXPECT_EQ(server.lockSession, 0U);
    EXPECT_TRUE(server.markerComment);
}

// The clean-up after a failed script lost its session: the old one may still
// be dropping the registry, holding the lock. The reopened session ends it as
// any session lost under the lock, and sends nothing of the clean-up again.
TEST(InstallCheck, ASessionLostDuringTheCleanUpIsEndedAndTheMarkerKept) {
    for (const char* lostAt : {"UNLOCK TABLES", "DROP TABLE IF EXISTS qx_subsystem"}) {
        SCOPED_TRACE(lostAt);
        FakeInstallServer server;
        server.scriptFailsAtStatement = 14;
        server.intercept = [lostAt](const std::string& statement) {
            return statement == lostAt ? std::optional(FakeInstallServer::drop()) : std::nullopt;
        };
        Installer installer(server);
        EXPECT_EQ(installer.run(), "refused\nThe tables stay marked as unfinished, so the next "
                                   "run installs them again");
        const auto after = statementsAfter(server.log, lostAt);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.front(), "connect");
        EXPECT_TRUE(sent(server, "KILL 42"));
        EXPECT_EQ(server.lockSession, 0U);
        EXPECT_TRUE(server.markerComment);
        EXPECT_EQ(std::count(server.log.begin(), server.log.end(), lostAt), 1);
    }
}

TEST(InstallCheck, ALostSessionsLockRowOnAClusterGoesOnlyOnceTheSessionHasGone) {
    // A cluster node: the lock row decides between nodes. The script's
    // session is lost, and once killed it takes a while to go (rolling back).
    FakeInstallServer server;
    server.clusterNode = true;
    server.killedSessionLingers = 3;
    server.intercept = dropAt("-- MyDAC");
    Installer installer(server);
    EXPECT_EQ(installer.run(), "Lost connection to MySQL server during query");
    // The row is freed for the other nodes, but not while its session still ran.
    EXPECT_FALSE(server.lockRowTaken);
    EXPECT_FALSE(server.rowFreedWhileItsSessionRan);
    EXPECT_TRUE(server.markerComment);
}

// On a cluster node that refuses named locks, the lost session's lock row is
// what shows it is this run's: it is ended, and its row freed once gone.
TEST(InstallCheck, OnANodeWithoutNamedLocksALostSessionIsFoundByItsRow) {
    FakeInstallServer server;
    server.clusterNode = true;
    server.namedLocksRefused = true;
    server.intercept = dropAt("-- MyDAC");
    Installer installer(server);
    EXPECT_EQ(installer.run(), "Lost connection to MySQL server during query");
    EXPECT_TRUE(sent(server, "KILL 42"));
    EXPECT_FALSE(sent(server, "SELECT COALESCE(IS_USED_LOCK("));
    EXPECT_FALSE(server.lockRowTaken);
    EXPECT_TRUE(server.markerComment);
}

// The lock's release lost on the way: the old session still holds the lock.
// Behind a balancer the reopened session reaches another node, whose session
// there happens to have the same number 42; the next one reaches the lost
// session's own node, where it is ended and its row freed.
TEST(InstallCheck, ALostReleaseIsEndedOnItsOwnServerBehindABalancer) {
    FakeInstallServer server;
    server.clusterNode = true;
    bool onOtherNode = false;
    server.intercept =
        [&](const std::string& statement) -> std::optional<FakeInstallServer::Answer> {
        if (statement.starts_with("DELETE FROM qx_install_lock") && server.connectionId == 42) {
            server.connectionId = 41; // the other node's next session is its 42
            onOtherNode = true;
            return FakeInstallServer::drop();
        }
        if (statement.starts_with("SELECT COALESCE(IS_USED_LOCK(") && onOtherNode) {
            onOtherNode = false;
            server.connectionId = 50; // the next session is node db0's 51
            return FakeInstallServer::rows({{"0", "1", "db1:3306", "42"}}, 4);
        }
        return std::nullopt;
    };
    Installer installer(server);
    EXPECT_EQ(installer.run(), "");
    EXPECT_TRUE(server.registry);
    EXPECT_TRUE(sent(server, "KILL 42"));
    EXPECT_EQ(server.lockSession, 0U);
    EXPECT_FALSE(server.lockRowTaken);
}

TEST(InstallCheck, AReopenedSessionEndsNoSessionItCannotShowIsTheLostOne) {
    // The reopened session reached a server where connection 42 does not hold
    // the installers' lock: another server behind the same name, where 42 is a
    // stranger's session, or the same server once 42 has gone.
    struct Case {
        const char* what;
        const char* presentThere;
        const char* advice;
    };
    const Case cases[] = {
        {"a stranger's session 42", "1",
         "\nThe interrupted installation was not ended: on the server reached now, connection "
         "42 is not this program's or cannot be seen"},
        {"no session 42", "0", ""},
    };
    for (const auto& c : cases) {
        FakeInstallServer server;
        server.intercept =
            [&](const std::string& statement) -> std::optional<FakeInstallServer::Answer> {
            if (statement.starts_with("-- MyDAC")) {
                return FakeInstallServer::drop();
            }
            if (statement.starts_with("SELECT COALESCE(IS_USED_LOCK(")) {
                return FakeInstallServer::rows({{"0", c.presentThere}}, 2);
            }
            return std::nullopt;
        };
        Installer installer(server);
        const std::string message = installer.run();
        EXPECT_TRUE(message.starts_with(
            std::string("Lost connection to MySQL server during query") + c.advice))
            << c.what << ": " << message;
        EXPECT_FALSE(sent(server, "KILL 42")) << c.what;
        EXPECT_TRUE(server.markerComment) << c.what;
    }
}

// A session lost before the lock's answer came is known by its greeting's
// number alone: its low 32 bits, on whichever server behind the name the
// greeting came from. The reopened session may find that number holding the
// installers' lock where it is a stranger's: nothing is ended.
TEST(InstallCheck, ASessionLostBeforeTheLocksAnswerEndsNoNumber) {
    FakeInstallServer server;
    server.intercept = [&](const std::string& statement) {
        if (!statement.starts_with("SELECT GET_LOCK(")) {
            return std::optional<FakeInstallServer::Answer>();
        }
        server.lockSession = server.connectionId; // granted; its answer is lost
        return std::optional(FakeInstallServer::drop());
    };
    Installer installer(server);
    const std::string message = installer.run();
    EXPECT_TRUE(message.starts_with("Lost connection to MySQL server during query\nThe "
                                    "connection was lost while the installer asked for"))
        << message;
    EXPECT_NE(message.find("Nothing was changed"), std::string::npos) << message;
    EXPECT_FALSE(sent(server, "KILL"));
    // Nothing follows the lock's request but, at most, the session reopened.
    const auto lock = std::find_if(server.log.rbegin(), server.log.rend(),
                                   [](const auto& s) { return s.starts_with("SELECT GET_LOCK("); });
    ASSERT_NE(lock, server.log.rend());
    EXPECT_TRUE(
        std::all_of(server.log.rbegin(), lock, [](const auto& s) { return s == "connect"; }));
    EXPECT_FALSE(server.registry);
    EXPECT_FALSE(server.markerComment);
}

TEST(InstallCheck, AScriptConnectionThatCannotBeEndedIsSaid) {
    FakeInstallServer server;
    server.intercept =
        [](const std::string& statement) -> std::optional<FakeInstallServer::Answer> {
        if (statement.starts_with("-- MyDAC")) {
            return FakeInstallServer::drop();
        }
        if (statement.starts_with("KILL")) {
            return FakeInstallServer::error(1095, "You are not owner of thread 42");
        }
        return std::nullopt;
    };
    Installer installer(server);
    EXPECT_EQ(installer.run(),
              "Lost connection to MySQL server during query\nThe interrupted installation could "
              "not be stopped on the server (connection 42). If the tables were being installed, "
              "they stay marked as unfinished, so a later run installs them again once that "
              "connection has ended (KILL 42 ends it)");
    EXPECT_TRUE(server.markerComment);
}

TEST(InstallCheck, TheReadsBeforeTheLockRunOnceMoreAfterALostConnectionButNoMore) {
    // The probe and the marker read only read: a session lost on either (one
    // the server closed while the window waited) reads both once more.
    for (const char* lostOn : {"select * from qx_subsystem", "SELECT table_comment"}) {
        for (const int losses : {1, 2}) {
            FakeInstallServer server;
            server.registry = true;
            int lost = 0;
            server.intercept = [&](const std::string& statement) {
                return statement.starts_with(lostOn) && lost++ < losses
                           ? std::optional(FakeInstallServer::drop())
                           : std::nullopt;
            };
            Installer installer(server);
            if (losses == 1) {
                EXPECT_EQ(installer.run(), "") << lostOn;
                EXPECT_EQ(std::count(server.log.begin(), server.log.end(), "connect"), 2) << lostOn;
                EXPECT_EQ(lastStatements(server.trail(), 4),
                          (Trail{"SET SESSION", "select *", "SELECT 1", "SELECT table_comment"}))
                    << lostOn;
            } else {
                EXPECT_EQ(installer.run(), "Lost connection to MySQL server during query")
                    << lostOn;
            }
            EXPECT_FALSE(sent(server, "SELECT GET_LOCK")) << lostOn;
        }
    }
}

TEST(InstallCheck, AConnectionLostUnderTheLockLosesTheLockSoNothingIsRepeated) {
    FakeInstallServer server;
    int probes = 0;
    server.intercept = [&probes](const std::string& statement) {
        return statement == "select * from qx_subsystem" && ++probes == 2
                   ? std::optional(FakeInstallServer::drop())
                   : std::nullopt;
    };
    Installer installer(server);
    EXPECT_EQ(installer.run(), "Lost connection to MySQL server during query");
    const Trail trail = server.trail();
    EXPECT_EQ(std::count(trail.begin(), trail.end(), "-- MyDAC"), 0);
    EXPECT_EQ(probes, 2);
}

// A server without cluster support refuses @@wsrep_on, one that keeps its
// status elsewhere (MySQL) the status table the node's identity is read from;
// either refusal comes before anything is granted, and the lock is asked for
// again without it. Where the identity is host name and port alone, the lost
// session's check reads it the same way, so the two compare.
TEST(InstallCheck, TheNamedLockIsAskedForAgainWithoutWhatTheServerDoesNotKnow) {
    struct Case {
        bool knowsWsrep;
        bool knowsStatusTable;
        long lockAsks;
        std::string_view identity;
    };
    for (const Case& c : {Case{false, true, 2, qx::install::kNodeIdentity},
                          Case{true, false, 2, qx::install::kNodeNameOnly},
                          Case{false, false, 3, qx::install::kNodeNameOnly}}) {
        SCOPED_TRACE(std::to_string(c.knowsWsrep) + std::to_string(c.knowsStatusTable));
        FakeInstallServer server;
        server.knowsWsrep = c.knowsWsrep;
        server.knowsStatusTable = c.knowsStatusTable;
        server.intercept = dropAt("-- MyDAC");
        Installer installer(server);
        EXPECT_EQ(installer.run(), "Lost connection to MySQL server during query");
        EXPECT_EQ(std::count_if(server.log.begin(), server.log.end(),
                                [](const auto& s) { return s.starts_with("SELECT GET_LOCK("); }),
                  c.lockAsks);
        ASSERT_GE(server.log.size(), 6U);
        // After the probe and the read-only check.
        EXPECT_TRUE(server.log[4].ends_with("@@wsrep_on"));
        const auto lock = std::find_if(server.log.rbegin(), server.log.rend(), [](const auto& s) {
            return s.starts_with("SELECT GET_LOCK(");
        });
        EXPECT_TRUE(lock->ends_with(std::string(c.identity) + (c.knowsWsrep ? ", @@wsrep_on" : "")))
            << *lock;
        // The reopened session's check reads the identity as the lock's answer did.
        const auto standing = std::find_if(server.log.begin(), server.log.end(), [](const auto& s) {
            return s.starts_with("SELECT COALESCE(IS_USED_LOCK(");
        });
        ASSERT_NE(standing, server.log.end());
        EXPECT_NE(standing->find(", " + std::string(c.identity) + ", CONNECTION_ID()"),
                  std::string::npos)
            << *standing;
        EXPECT_TRUE(sent(server, "KILL 42"));
    }
}

// A node that restarted numbers its sessions from the start again: the row of
// connection 42, which the restart ended, names the new connection 42 of the
// installer now asking. It is stale, and taken over.
TEST(InstallCheck, ALockRowLeftBeforeARestartIsTakenOverWhateverItsNumber) {
    for (const bool namedLocksRefused : {false, true}) {
        SCOPED_TRACE(namedLocksRefused ? "no named locks" : "named locks");
        FakeInstallServer server;
        server.clusterNode = true;
        server.namedLocksRefused = namedLocksRefused;
        server.lockRowTaken = true;
        server.lockRowSession = 42;
        Installer installer(server);
        EXPECT_EQ(installer.run(2), "");
        EXPECT_TRUE(server.registry);
        EXPECT_FALSE(server.lockRowTaken);
    }
}

TEST(InstallCheck, OnAClusterTheLockIsAlsoARowOfAReplicatedTable) {
    struct Case {
        const char* what;
        bool namedLocksRefused;
        Trail lock;
        Trail release;
    };
    const Case cases[] = {
        {"a node that grants named locks for itself only",
         false,
         {"SELECT GET_LOCK(CONCAT('qxinstall:', LEFT(DATABASE(),"},
         {"SET SESSION lock_wait_timeout", "DELETE FROM qx_install_lock",
          "DO RELEASE_LOCK(CONCAT('qxinstall:', LEFT(DATABASE(),"}},
        {"a node that refuses named locks",
         true,
         {"SELECT GET_LOCK(CONCAT('qxinstall:', LEFT(DATABASE(),", "SELECT 1, CONNECTION_ID(),"},
         {"SET SESSION lock_wait_timeout", "DELETE FROM qx_install_lock"}},
    };
    for (const auto& c : cases) {
        FakeInstallServer server;
        server.clusterNode = true;
        server.namedLocksRefused = c.namedLocksRefused;
        Installer installer(server);
        EXPECT_EQ(installer.run(), "") << c.what;
        Trail expected = concat(
            {"connect", "SET SESSION lock_wait_timeout", "select * from", kReadOnlyCheck}, c.lock);
        // The lock table and the table of its sightings, in one round trip.
        expected = concat(expected, {"CREATE TABLE IF", "CREATE TABLE IF",
                                     "INSERT INTO qx_install_lock", "SET SESSION lock_wait_timeout",
                                     "select * from", "SELECT table_comment FROM",
                                     "SET SESSION sql_mode", "CREATE TABLE qx_install_unfinished",
                                     "-- MyDAC version:", "DROP TABLE IF"});
        EXPECT_EQ(server.trail(3), concat(expected, c.release)) << c.what;
        EXPECT_FALSE(server.lockRowTaken) << c.what;
        EXPECT_TRUE(server.registry) << c.what;

        // Held by another node all along: the wait runs out with the same
        // message, and the named lock is not kept meanwhile.
        FakeInstallServer busy;
        busy.clusterNode = true;
        busy.namedLocksRefused = c.namedLocksRefused;
        busy.lockRowTaken = true;
        Installer waiting(busy);
        EXPECT_TRUE(waiting.run(1).starts_with("Another installation into database 'velmora' is "
                                               "running and did not end within 1 second."))
            << c.what;
        EXPECT_TRUE(busy.lockRowTaken) << c.what;
        EXPECT_EQ(busy.log.back().starts_with("DO RELEASE_LOCK"), !c.namedLocksRefused) << c.what;
    }
}

TEST(InstallCheck, ALostSessionThatHasGoneHasItsLockRowFreed) {
    // The server noticed the cut and ended the script's session at once (the
    // usual case): its named lock went with it, its lock row did not. The
    // other nodes cannot see that session, so the row would hold them off
    // for its whole lease.
    FakeInstallServer server;
    server.clusterNode = true;
    server.intercept = [&server](const std::string& statement) {
        if (!statement.starts_with("-- MyDAC")) {
            return std::optional<FakeInstallServer::Answer>();
        }
        server.lockSession = 0;
        return std::optional(FakeInstallServer::drop());
    };
    Installer installer(server);
    EXPECT_EQ(installer.run(), "Lost connection to MySQL server during query");
    EXPECT_FALSE(sent(server, "KILL"));
    EXPECT_FALSE(server.lockRowTaken);
    EXPECT_TRUE(server.markerComment);
}

TEST(InstallCheck, ARefusedPreparationSaysWhatWasRefused) {
    // The statement before the script sets the session and makes the marker;
    // only a refusal of the marker's table is about that table.
    struct Case {
        const char* what;
        const char* refused; // the statement answered otherwise
        FakeInstallServer::Answer answer;
        const char* message; // the start of the message
    };
    const Case cases[] = {
        {"the session's sql_mode refused", "SET SESSION sql_mode",
         FakeInstallServer::error(1231, "Variable 'sql_mode' can't be set to the value of 'X'"),
         "Variable 'sql_mode' can't be set to the value of 'X'\nThe server refused the session "
         "settings the setup script needs"},
        {"latin1 refused", "SET NAMES latin1",
         FakeInstallServer::error(1115, "Unknown character set: 'latin1'"),
         "Unknown character set: 'latin1'\nThe server refused the session settings the setup "
         "script needs"},
        {"a malformed answer to the marker's creation", "CREATE TABLE qx_install_unfinished",
         FakeInstallServer::Answer{.payloads = {{0x00}}}, "Malformed packet"},
    };
    for (const auto& c : cases) {
        FakeInstallServer server;
        server.characterSetResults = "utf8mb4"; // so the session is set back to latin1
        server.intercept = [&c](const std::string& statement) {
            return statement.starts_with(c.refused) ? std::optional(c.answer) : std::nullopt;
        };
        Installer installer(server);
        const std::string message = installer.run();
        EXPECT_TRUE(message.starts_with(c.message)) << c.what << ": " << message;
        EXPECT_EQ(message.find("qx_install_unfinished"), std::string::npos)
            << c.what << ": " << message;
        EXPECT_FALSE(sent(server, "-- MyDAC")) << c.what;
        EXPECT_FALSE(server.registry) << c.what;
    }
}

TEST(InstallCheck, OnAClusterTheNamedLockAndTheRowShareOneWait) {
    // The named lock comes just before lock-wait-timeout runs out, and
    // another node's row stays: the run ends when the setting says, not a
    // whole wait later.
    FakeInstallServer server;
    server.clusterNode = true;
    server.lockRowTaken = true;
    const int lockWait = 2;
    server.intercept = [](const std::string& statement) {
        if (statement.starts_with("SELECT GET_LOCK")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1800)); // waited on the server
        } else if (statement.starts_with("DO SLEEP")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return std::optional<FakeInstallServer::Answer>();
    };
    Installer installer(server);
    const auto started = std::chrono::steady_clock::now();
    const std::string message = installer.run(lockWait);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(message.starts_with("Another installation into database 'velmora' is running "
                                    "and did not end within 2 seconds."))
        << message;
    EXPECT_LT(took.count(), lockWait + 1.0);
    EXPECT_TRUE(server.lockRowTaken);
    // The row's holder, how long this node has seen it, its lease (15 minutes
    // and 48 lock waits of 2 s), and a way out that needs no KILL (a Galera
    // node may refuse one inside replicated DDL, and after a node's loss the
    // number may be a stranger's).
    for (const std::string part :
         {"held by connection 7 of installer@10.0.0.8 on node db1:3306.",
          "first saw it 12 seconds ago", "seen it for 996 seconds",
          "DELETE FROM qx_install_lock WHERE name = 'velmora' AND connection_id = 7"}) {
        EXPECT_NE(message.find(part), std::string::npos) << part << "\n" << message;
    }
}

TEST(InstallCheck, ConnectionNumbersPast32BitsAreKeptWhole) {
    // The greeting carries a connection number's low 32 bits only; a server
    // that has run long enough numbers its sessions beyond them.
    constexpr std::uint64_t kFirst = (std::uint64_t{1} << 32) + 41;
    const std::string lockSession = std::to_string(kFirst + 1);
    {
        SCOPED_TRACE("a complete install releases its lock and its row");
        FakeInstallServer server;
        server.connectionId = kFirst;
        server.clusterNode = true;
        Installer installer(server);
        EXPECT_EQ(installer.run(), "");
        EXPECT_EQ(server.lockSession, 0U);
        EXPECT_FALSE(server.lockRowTaken);
    }
    {
        SCOPED_TRACE("a failed script is cleaned up");
        FakeInstallServer server;
        server.connectionId = kFirst;
        server.scriptFailsAtStatement = 14;
        Installer installer(server);
        EXPECT_EQ(installer.run(), "refused");
        EXPECT_FALSE(server.registry);
        EXPECT_FALSE(server.markerComment);
        EXPECT_EQ(server.lockSession, 0U);
    }
    {
        SCOPED_TRACE("a lost script's session is ended by its whole number");
        FakeInstallServer server;
        server.connectionId = kFirst;
        server.intercept = dropAt("-- MyDAC");
        Installer installer(server);
        EXPECT_EQ(installer.run(), "Lost connection to MySQL server during query");
        EXPECT_TRUE(sent(server, "KILL " + lockSession));
        EXPECT_EQ(server.lockSession, 0U);
    }
}

} // namespace
