// What a failure says at the sites where the mariadb client gets in and this
// program does not: which server refused, what only a local socket allows, a
// name with several addresses, a greeting slowed by the server's name lookup,
// an account's hourly limit, and a max_allowed_packet the server keeps.
#include "AccountLimit.h"
#include "ConnectAttempt.h"
#include "ErrorBoxText.h"
#include "ScriptSession.h"
#include "SetupScript.h"
#include "UnfinishedMarker.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using qx::ConnectAttempt;

// Checks the wording a user sees when connecting or installing fails. The connection tests start
// from attempt, set the flags that make up their situation, and pass it with an error through
// shown, which adds the notes on the attempt and renders the result as error box text. The later
// tests call withAccountLimit, checkScriptFits and errorBoxText directly, and one compares the
// engine of the bookkeeping tables with the setup script. SetUp has to clear the locale variables
// first, or the English texts compared here could come out in Chinese.
class SiteSituations : public ::testing::Test {
protected:
    // The English texts, whatever the machine's language.
    void SetUp() override {
        // All three have to go: with only the first removed, the next one that is set would decide
        // the language.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            ::unsetenv(name);
        }
    }

    // The common starting point: what is not set here keeps the defaults of ConnectAttempt, so a
    // test states only what makes its situation special. The values come back in the expected
    // texts, such as port 3308 and the wait of 15 s.
    static ConnectAttempt attempt() {
        ConnectAttempt tried;
        tried.Host = "db01";
        tried.Port = 3308;
        tried.Address = "10.0.0.5";
        tried.TimeoutSeconds = 15;
        return tried;
    }

    // The order matters: withWhere adds its lines to the error, and errorBoxText then lays out the
    // server's message and those lines together.
    static std::string shown(const EMyError& error, const ConnectAttempt& tried) {
        return qx::errorBoxText(qx::withWhere(error, tried));
    }
};

TEST_F(SiteSituations, AGreetedServersRefusalSaysWhichServerRefused) {
    struct Case {
        const char* what;
        EMyError error;
        bool portIsDefault;
        std::string expected;
    };
    const std::string denied = "Access denied for user 'root'@'10.0.0.9' (using password: YES)";
    // The server's own sentence is expected back without a full stop, while the program's line
    // below it ends with one. Both cases use port 3308; only the one with portIsDefault set gets
    // the explanation in brackets.
    const Case cases[] = {
        {"a wrong password", EMyError(1045, denied), false,
         denied + "\nTried: host db01 (address 10.0.0.5), port 3308."},
        {"an unknown database at the built-in port", EMyError(1049, "Unknown database 'velmora'"),
         true,
         "Unknown database 'velmora'\nTried: host db01 (address 10.0.0.5), port 3308 (the "
         "built-in default: the settings file has no port= line; the mariadb client's default is "
         "3306)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh attempt for each case keeps the flags of one from reaching the next.
        ConnectAttempt tried = attempt();
        tried.Greeted = true;
        tried.PortIsDefault = c.portIsDefault;
        EXPECT_EQ(shown(c.error, tried), c.expected);
    }
}

TEST_F(SiteSituations, WhatOnlyALocalSocketAllowsIsSaidWhereTheClientWouldUseOne) {
    const EMyError denied(1045, "Access denied for user 'root'@'localhost' (using password: NO)");
    const EMyError refused(2003, "Can't connect to MySQL server on 'localhost' (111)");
    // The two attempts differ only in Greeted: one never heard from a server, the other was
    // answered and then refused. With the same socket set, the first must lead to advice about the
    // server's networking and the second to advice about the account.
    ConnectAttempt tried = attempt();
    ConnectAttempt greeted = attempt();
    greeted.Greeted = true;
    // Without a socket in the settings, neither says anything of one.
    EXPECT_EQ(shown(denied, greeted).find("socket"), std::string::npos);
    EXPECT_EQ(shown(refused, tried).find("socket"), std::string::npos);
    tried.LocalSocket = greeted.LocalSocket = "/run/mysqld/mysqld.sock";
    const std::string server = shown(refused, tried);
    EXPECT_NE(server.find("skip-networking"), std::string::npos) << server;
    EXPECT_NE(server.find("bind-address=127.0.0.1"), std::string::npos) << server;
    // Without a greeting no login was judged, so the text must not blame the way the account logs
    // in.
    EXPECT_EQ(server.find("unix_socket"), std::string::npos) << server;
    // The account's own refusals, with a socket in the settings: the ones a
    // socket-only login gets say so, and no other refusal does.
    struct Refusal {
        EMyError error;
        bool socketLogin;
    };
    // Errors 1045 and 1698 refuse the login itself. The other four concern a database, a grant or
    // a session limit, which logging in another way would not change.
    const Refusal refusals[] = {
        {denied, true},
        {EMyError(1698, "Access denied for user 'root'@'localhost'"), true},
        {EMyError(1049, "Unknown database 'velmora'"), false},
        {EMyError(1044, "Access denied for user 'site'@'%' to database 'velmora'"), false},
        {EMyError(1226, "User 'site' has exceeded the 'max_user_connections' resource (current "
                        "value: 1)"),
         false},
        {EMyError(1040, "Too many connections"), false},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.error.Message());
        const std::string account = shown(refusal.error, greeted);
        // The server's message has to stay in front, with any advice after it.
        EXPECT_EQ(account.starts_with(refusal.error.Message()), true) << account;
        for (const char* part : {"through the local socket /run/mysqld/mysqld.sock", "unix_socket",
                                 "This program connects over TCP", "IDENTIFIED BY"}) {
            // Comparing two truth values checks both directions at once: each part must be present
            // for a socket login and absent for every other refusal.
            EXPECT_EQ(account.find(part) != std::string::npos, refusal.socketLogin) << part << "\n"
                                                                                    << account;
        }
    }
}

TEST_F(SiteSituations, TlsWithoutAClientCertificateNamesSslCertOnARefusedLogin) {
    ConnectAttempt tried = attempt();
    tried.Greeted = true;
    const EMyError denied(1045, "Access denied for user 'site'@'10.0.0.9' (using password: YES)");
    EXPECT_EQ(shown(denied, tried).find("ssl-cert"), std::string::npos);
    // The advice needs both this flag and a refused login: the same 1045 gave none before the flag
    // was set, and 1049 gives none after. A server answers a missing client certificate with the
    // same 1045 as a wrong password, so the error number alone cannot tell them apart.
    tried.TlsWithoutCertificate = true;
    const std::string advised = shown(denied, tried);
    EXPECT_NE(advised.find("REQUIRE X509"), std::string::npos) << advised;
    EXPECT_NE(advised.find("ssl-cert= and its key in ssl-key="), std::string::npos) << advised;
    EXPECT_EQ(shown(EMyError(1049, "Unknown database 'velmora'"), tried).find("ssl-cert"),
              std::string::npos);
}

TEST_F(SiteSituations, ANameWithSeveralAddressesListsThemAndTheOneUsed) {
    ConnectAttempt tried = attempt();
    tried.Host = "db-pair";
    tried.Address = "127.0.0.1";
    tried.NameAddresses = "::1, 127.0.0.1";
    EXPECT_EQ(shown(EMyError(2003, "Can't connect to MySQL server on 'db-pair' (111)"), tried),
              "Can't connect to MySQL server on 'db-pair' (111)\n"
              "Tried: host db-pair (address 127.0.0.1), port 3308.\n"
              "The name db-pair has the addresses ::1, 127.0.0.1; this program connects to the "
              "first IPv4 address (127.0.0.1) only, while the mariadb client tries each in turn. "
              "Write host= with the address at which the server listens.");
}

TEST_F(SiteSituations, ASilentListenerNamesTheWaitAndTheServersNameLookup) {
    ConnectAttempt tried = attempt();
    // Greeted stays unset, and the error text says nothing of a wait; the 15 s in the message
    // comes from TimeoutSeconds.
    tried.TimedOutSilent = true;
    const std::string text =
        shown(EMyError(2013, "Lost connection to MySQL server during query"), tried);
    EXPECT_NE(text.find("sent nothing within 15 s (connect-timeout)"), std::string::npos) << text;
    EXPECT_NE(text.find("skip-name-resolve"), std::string::npos) << text;
    EXPECT_NE(text.find("raise connect-timeout in the [client] group"), std::string::npos) << text;
}

TEST_F(SiteSituations, AnAccountsLimitIsNamedNotItsGrants) {
    struct Case {
        const char* resource;
        const char* clause;
    };
    // The server's names do not map one to one: max_questions and max_queries_per_hour both lead
    // to MAX_QUERIES_PER_HOUR, and the two names for updates share a clause in the same way.
    const Case cases[] = {{"max_queries_per_hour", "MAX_QUERIES_PER_HOUR"},
                          {"max_updates_per_hour", "MAX_UPDATES_PER_HOUR"},
                          {"max_questions", "MAX_QUERIES_PER_HOUR"},
                          {"max_updates", "MAX_UPDATES_PER_HOUR"},
                          {"max_connections_per_hour", "MAX_CONNECTIONS_PER_HOUR"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        const EMyError limited(1226, std::string("User 'site' has exceeded the '") + c.resource +
                                         "' resource (current value: 5)");
        // Applied twice on purpose: the second call must find the advice already there and add
        // nothing, which the exact comparison below would show.
        const EMyError named = qx::withAccountLimit(qx::withAccountLimit(limited));
        EXPECT_EQ(named.Advice(), "The account has used up its limit " + std::string(c.clause) +
                                      "; its grants are not the cause. An install sends about 50 "
                                      "statements, the setup script's 33 among them. Try again "
                                      "when the hour is over, or raise the limit: ALTER USER ... "
                                      "WITH " +
                                      c.clause + " 0 (no limit)");
    }
    // Sessions at once: another session holds the slot, and the hour changes nothing.
    const EMyError atOnce(1226, "User 'site' has exceeded the 'max_user_connections' resource "
                                "(current value: 2)");
    // The details come out of the server's message: current value: 2 becomes the 2 session(s), and
    // User 'site' the name to look for in the process list.
    const std::string simultaneous = qx::withAccountLimit(qx::withAccountLimit(atOnce)).Advice();
    for (const char* part :
         {"only 2 session(s) at a time (MAX_USER_CONNECTIONS)", "SHOW PROCESSLIST (user 'site')",
          "WITH MAX_USER_CONNECTIONS 0", "waiting for the hour changes nothing"}) {
        EXPECT_NE(simultaneous.find(part), std::string::npos) << part << "\n" << simultaneous;
    }
    // This is also error 1226, so the number alone must not bring in the hourly wording; the
    // resource named in the message decides.
    EXPECT_EQ(simultaneous.find("when the hour is over"), std::string::npos) << simultaneous;
    EXPECT_EQ(simultaneous.find("50 statements"), std::string::npos) << simultaneous;
    const EMyError other(1142, "CREATE command denied to user 'site'@'10.0.0.9'");
    // An error that is not about a limit passes through without advice.
    EXPECT_EQ(qx::withAccountLimit(other).Advice(), "");
}

TEST_F(SiteSituations, TheScriptSizeAdviceNamesAValueTheServerKeeps) {
    // The server keeps max_allowed_packet in whole KiB, rounded down.
    struct Case {
        std::size_t scriptBytes;
        std::uint64_t limit;
        const char* advised;
    };
    // The advised value is the first whole KiB above the script's size. For 79004 bytes, 77 KiB is
    // 78848 and too small, so 78 KiB, 79872, is named; 78833 still fits below 78848. A script of
    // exactly 1024 bytes does not fit a limit of 1024, so the next step, 2048, is advised.
    const Case cases[] = {{79004, 65536, "79872"},
                          {78833, 65536, "78848"},
                          {1023, 1000, "1024"},
                          {1024, 1024, "2048"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scriptBytes);
        try {
            qx::install::checkScriptFits(c.scriptBytes, c.limit);
            // Reached only when checkScriptFits returns without throwing. ADD_FAILURE records the
            // failure and does not throw, so the handler below cannot swallow it.
            ADD_FAILURE() << "not refused";
        } catch (const EMyError& error) {
            EXPECT_NE(error.Message().find(std::string("to at least ") + c.advised + " and try"),
                      std::string::npos)
                << error.Message();
        }
    }
    // The other side of the boundary: 1023 bytes pass under 1024 where 1024 bytes were refused, so
    // the limit must exceed the script by at least one byte.
    EXPECT_NO_THROW(qx::install::checkScriptFits(1023, 1024));
}

TEST_F(SiteSituations, TheBookkeepingTablesNameTheEngineOfEveryTableOfTheScript) {
    // An engine policy then treats them as it treats the script's tables.
    const std::string engine = "ENGINE=" + std::string(qx::install::kBookkeepingEngine) + " ";
    int tables = 0;
    for (const std::string& line : qx::setupScriptLines()) {
        if (line.starts_with(") ENGINE=")) {
            ++tables;
            // Position 2 skips the closing bracket and the space, so the comparison starts at
            // ENGINE=.
            EXPECT_EQ(line.substr(2, engine.size()), engine) << line;
        }
    }
    // The count keeps the loop from passing on nothing: if the script's closing lines were written
    // differently, no line would match and no engine would be compared. A table added to the
    // script has to be counted here too.
    EXPECT_EQ(tables, 6);
    EXPECT_NE(qx::install::createMarkerStatement().find(engine), std::string::npos);
}

TEST_F(SiteSituations, EveryLineOfTheProgramsOwnTextEndsAsASentence) {
    // The third argument is the advice, here two lines in one string. Neither ends with a full
    // stop, and errorBoxText has to split at the line break and close each line by itself.
    const EMyError busy(0, "Another installation into database 'velmora' is running",
                        "Connection 7 of 'root'@'localhost' holds the installer's lock (Query, "
                        "3 s). If no installer is running any more, end it with KILL 7, then try "
                        "again\nSettings file /opt/qx/qxinstall.ini was read");
    EXPECT_EQ(qx::errorBoxText(busy),
              "Another installation into database 'velmora' is running.\n"
              "Connection 7 of 'root'@'localhost' holds the installer's lock (Query, 3 s). If no "
              "installer is running any more, end it with KILL 7, then try again.\n"
              "Settings file /opt/qx/qxinstall.ini was read.");
    // The client's standard text stays as every client writes it.
    const EMyError lost(2013, "Lost connection to MySQL server during query", "Tried: db01");
    // Only the advice line gains a full stop; the client's message above it gets none.
    EXPECT_EQ(qx::errorBoxText(lost), "Lost connection to MySQL server during query\nTried: db01.");
}

} // namespace
