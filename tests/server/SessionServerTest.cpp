// The session against a real MariaDB (the sandbox the test fixture starts):
// logins, errors, character set, multi-statement behaviour, lost connections
// and statements larger than one 16 MiB frame.
#include "Sandbox.h"
#include "TMyQuery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qx::test;

namespace {

// The constructor only hands over the login settings. row() and execute() connect on demand, while
// the login tests call SetConnected themselves inside errorOf to catch the refusal.
struct Session {
    explicit Session(const std::string& user = "root", const std::string& password = rootPassword(),
                     const std::string& database = "velmora") {
        useSandbox(connection, user, password, database);
    }
    std::vector<std::string> row(const std::string& sql) {
        connection.SetConnected(true);
        return firstRow(connection, sql);
    }
    void execute(const std::vector<std::string>& lines) {
        connection.SetConnected(true);
        executeLines(connection, lines);
    }
    TMyConnection connection;
};

// Runs the action and returns the error number it raised, 0 if none.
template <typename Action> int errorOf(Action action, std::string* message = nullptr) {
    // Only EMyError is turned into a number. Any other exception passes through and fails the
    // calling test.
    try {
        action();
    } catch (const EMyError& error) {
        if (message != nullptr) {
            *message = error.what();
        }
        return error.ErrorCode();
    }
    return 0;
}

TEST(ServerLogin, NativeAndOldPasswordAccountsGetIn) {
    Session root;
    // current_user() names the account the server matched, not the name the client sent, so it
    // shows which account let the session in.
    EXPECT_EQ(root.row("select current_user(), database()"),
              (std::vector<std::string>{"root@127.0.0.1", "velmora"}));
    Session old("oldpw", "old pass 1");
    EXPECT_EQ(old.row("select current_user()"), std::vector<std::string>{"oldpw@127.0.0.1"});
}

TEST(ServerLogin, RefusalsCarryTheServersNumberAndText) {
    struct Case {
        const char* user;
        std::string password;
        const char* database;
        int errorCode;
        const char* message;
    };
    const Case cases[] = {
        {"root", "wrong", "velmora", 1045,
         "Access denied for user 'root'@'127.0.0.1' (using password: YES)"},
        {"root", "", "velmora", 1045,
         "Access denied for user 'root'@'127.0.0.1' (using password: NO)"},
        {"oldpw", "old pass 2", "velmora", 1045,
         "Access denied for user 'oldpw'@'127.0.0.1' (using password: YES)"},
        {"root", rootPassword(), "nosuchdb", 1049, "Unknown database 'nosuchdb'"},
    };
    // Each case gets a session of its own, so no state of an earlier refusal can reach the next.
    // SetConnected runs inside errorOf because the number, the text and the state afterwards are
    // all checked.
    for (const auto& c : cases) {
        Session session(c.user, c.password, c.database);
        std::string message;
        EXPECT_EQ(errorOf([&] { session.connection.SetConnected(true); }, &message), c.errorCode);
        // The server's words, then which server refused.
        EXPECT_EQ(message, std::string(c.message) + "\nTried: host 127.0.0.1, port " +
                               std::to_string(session.connection.Settings().Port) + ".");
        EXPECT_FALSE(session.connection.Connected());
    }
}

TEST(ServerLogin, APortWithNothingListeningIs2003) {
    // Take a free loopback port and let it go again: nothing listens there.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which lets bind choose a free one; getsockname then
    // tells which port that was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);

    Session session;
    // Works on a copy of the sandbox settings and changes only the port, so the refusal can come
    // from nothing else.
    auto settings = session.connection.Settings();
    settings.Port = ntohs(address.sin_port);
    session.connection.Configure(settings);
    std::string message;
    // 2003 is the client's own number for a failed connect, not one sent by a server. The 111 in
    // the text is ECONNREFUSED on Linux.
    EXPECT_EQ(errorOf([&] { session.connection.SetConnected(true); }, &message), 2003);
    // The client's standard text, then where the program tried.
    EXPECT_EQ(message, "Can't connect to MySQL server on '127.0.0.1' (111)\nTried: host "
                       "127.0.0.1, port " +
                           std::to_string(settings.Port) + ".");
}

TEST(ServerSession, AnnouncesLatin1OverTheServersUtf8DefaultAndKeepsBytes) {
    Session session;
    // The server default must differ from latin1, or the next check could pass without the session
    // announcing anything.
    EXPECT_EQ(session.row("select @@character_set_server"), std::vector<std::string>{"utf8mb4"});
    EXPECT_EQ(session.row("select @@character_set_client, @@character_set_connection, "
                          "@@character_set_results, @@autocommit"),
              (std::vector<std::string>{"latin1", "latin1", "latin1", "1"}));
    // GBK bytes of a caption go into a latin1 column and come back unchanged.
    const std::string gbk = "\xb2\xa1\xb0\xb8\xb9\xdc\xc0\xed"; // "病案管理"
    // The text is four GBK characters of two bytes, and a latin1 column counts each byte as a
    // character, so it fills 8 of the 20.
    session.execute({"drop table if exists bytes_kept",
                     "; create table bytes_kept (v varchar(20)) default charset=latin1",
                     "; insert into bytes_kept values ('" + gbk + "')"});
    // hex(v) shows the bytes as stored. Comparing v alone would miss two conversions, on the way
    // in and on the way out, that cancel each other.
    EXPECT_EQ(session.row("select hex(v), v from bytes_kept"),
              (std::vector<std::string>{"B2A1B0B8B9DCC0ED", gbk}));
    session.execute({"drop table bytes_kept"});
}

TEST(ServerSession, MultiStatementFailingAtKKeepsEarlierEffectsAndTheSessionWorks) {
    Session session;
    // With the failure at statement 3, rows 1 and 2 are in the table, so count and maximum are
    // both 2, that is k - 1. With the failure at statement 1 the table is empty and max(n) is
    // NULL, which coalesce turns into 0.
    for (int failing = 1; failing <= 4; ++failing) {
        session.execute({"drop table if exists steps; create table steps (n int)"});
        std::vector<std::string> lines;
        for (int statement = 1; statement <= 4; ++statement) {
            lines.push_back(statement == failing
                                ? "insert into no_such_table values (0);"
                                : "insert into steps values (" + std::to_string(statement) + ");");
        }
        // 1146 is the server's number for a table that does not exist.
        EXPECT_EQ(errorOf([&] { session.execute(lines); }), 1146) << "k=" << failing;
        EXPECT_TRUE(session.connection.Connected());
        EXPECT_EQ(
            session.row("select count(*), coalesce(max(n), 0) from steps"),
            (std::vector<std::string>{std::to_string(failing - 1), std::to_string(failing - 1)}))
            << "k=" << failing;
    }
    session.execute({"drop table steps"});
}

TEST(ServerSession, AKilledConnectionIsReopenedAndTheErrorRaised) {
    Session session;
    session.execute({"drop table if exists after_kill; create table after_kill (n int)"});
    // The server's connection id identifies the session: it is what the kill aims at, and a
    // different id later proves that a new session was opened.
    const std::string before = session.row("select connection_id()")[0];
    adminExecute("kill connection " + before);

    // Either number can come up: 2006 when the client finds the connection gone as it sends, 2013
    // when it is lost while waiting for the answer.
    const int error = errorOf([&] { session.execute({"insert into after_kill values (1)"}); });
    EXPECT_TRUE(error == 2013 || error == 2006) << error;
    EXPECT_TRUE(session.connection.Connected());
    const std::string after = session.row("select connection_id()")[0];
    EXPECT_NE(after, before);
    // The failed statement was not sent again on the new session.
    EXPECT_EQ(session.row("select count(*) from after_kill"), std::vector<std::string>{"0"});
    session.execute({"drop table after_kill"});
}

TEST(ServerSession, StatementsAndRowsLargerThanOneFrameTravelWhole) {
    Session session;
    session.execute({"drop table if exists big; create table big (v longblob)"});
    // A frame carries at most 0xFFFFFF bytes. The first value fits into one, but the 27 bytes of
    // SQL around it push the insert just past the limit. The second, 17 MiB, is over the limit by
    // itself.
    for (std::size_t size : {std::size_t{0xFFFFFF - 24}, std::size_t{17} << 20}) {
        std::string value(size, 'a');
        for (std::size_t i = 0; i < size; i += 4099) {
            // Marks every 4099th byte with a letter from b to u, so lost, repeated or swapped
            // pieces change the value. The first marks are b at 0, u at 4099 (4099 % 20 is 19) and
            // t at 8198.
            value[i] = static_cast<char>('b' + i % 20);
        }
        // The truncate leaves one row per round, so the selects below can only see the current
        // value.
        session.execute({"truncate big", "; insert into big values ('" + value + "')"});
        // The server computes both hashes, one from the stored value and one from the literal.
        // This select therefore carries the value across a second time.
        EXPECT_EQ(session.row("select length(v), md5(v) = md5('" + value + "') from big"),
                  (std::vector<std::string>{std::to_string(size), "1"}));
        // And back: a row over 16 MiB arrives in several frames.
        EXPECT_EQ(session.row("select v from big")[0], value);
    }
    session.execute({"drop table big"});
}

} // namespace
