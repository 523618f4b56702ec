// Running statements against scripted servers: multi-statement answers,
// result sets, refused file requests, malformed answers and lost connections.
#include "SessionScripts.h"
#include "TMyQuery.h"
#include "WaitWatch.h"

#include <gtest/gtest.h>

using namespace qx::test;

namespace {

// The client goes on to a further answer only while bit 0x0008 is set, so the last answer of a
// script has to carry 0x0002 alone.
constexpr std::uint16_t kMore = 0x000A; // autocommit + more results follow

// Logs in while being constructed, so the login steps of the first conversation are used up before
// the test body sends anything. Each further conversation serves one later connect. The query
// points at the connection and is declared after it, so it is destroyed first.
struct Session {
    explicit Session(std::vector<std::shared_ptr<Conversation>> conversations)
        : connection(scriptedFactory(std::move(conversations))) {
        configureRoot(connection);
        connection.SetConnected(true);
        query.Connection = &connection;
    }
    TMyConnection connection;
    TMyQuery query;
};

// Gives 0 when nothing was raised, which lets a table of cases list 0 for success. An exception of
// another type passes through and fails the test.
int errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EMyError& error) {
        return error.ErrorCode();
    }
    return 0;
}

// Collects the first column only. A NULL value and the text "NULL" look the same in the result, so
// test data should not contain that text.
std::vector<std::string> column(const ResultSet& rows) {
    std::vector<std::string> values;
    for (std::size_t row = 0; row < rows.rowCount(); ++row) {
        const auto value = rows.value(row, 0);
        values.push_back(value ? std::string(*value) : "NULL");
    }
    return values;
}

// Trimming happens after joining, so it also removes the line breaks left by empty last lines: "a
// ", "b \t\x01", "", " " ends right after the b, while the spaces after the a stay because they
// are inside the text. The last case ends in bytes above 0x7F, which would be lost if they were
// compared as negative chars.
TEST(QueryText, LinesJoinWithCrLfAndTrailingControlBytesGo) {
    struct Case {
        std::vector<std::string> lines;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{"select 1"}, "select 1"},
        {{"-- header", "", "DROP TABLE a;", ""}, "-- header\r\n\r\nDROP TABLE a;"},
        {{"a  ", "b \t\x01", "", " "}, "a  \r\nb"},
        {{"'\xb2\xe2\xca\xd4'", "\xa1\xa1"},
         "'\xb2\xe2\xca\xd4'\r\n\xa1\xa1"}, // GBK bytes unchanged
    };
    for (const auto& c : cases) {
        TMyQuery query;
        query.SQL = c.lines;
        EXPECT_EQ(query.Text(), c.text);
    }
}

// An error ends the whole multi-statement, so the script holds failing - 1 OK answers, then the
// error, and nothing for the statements after it. With failing = 3 the packets are OK 1, OK 2 and
// error 3. The following select shows that no bytes of the old answer are left to be taken for the
// new one.
TEST(Query, MultiStatementFailingAtStatementKRaisesItsErrorAndTheSessionGoesOn) {
    for (int failing = 1; failing <= 4; ++failing) {
        // One byte at a time makes the client put together every header and payload from partial
        // reads; the large chunk delivers them together.
        for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{1}}) {
            auto conversation = loggedIn();
            conversation->serverChunk = chunk;
            Bytes answers;
            // The query packet has sequence id 0, so the answers start at 1 and keep counting
            // across statements.
            std::uint8_t id = 1;
            for (int statement = 1; statement < failing; ++statement) {
                const Bytes ok = frame(id++, okPayload(kMore, 1));
                answers.insert(answers.end(), ok.begin(), ok.end());
            }
            const Bytes error = frame(id, errorPayload(1146, "Table 'velmora.x' doesn't exist"));
            answers.insert(answers.end(), error.begin(), error.end());
            conversation->client(queryFrame("s1;s2;s3;s4"))
                .server(answers)
                .client(queryFrame("select 1"))
                .server(resultSet({"1"}));

            Session session({conversation});
            session.query.SQL = {"s1;s2;s3;s4"};
            EXPECT_EQ(errorOf([&] { session.query.Execute(); }), 1146) << "k=" << failing;
            EXPECT_TRUE(session.connection.Connected());
            session.query.SQL = {"select 1"};
            session.query.Open();
            EXPECT_EQ(column(session.query.Rows()), std::vector<std::string>{"1"});
            EXPECT_TRUE(conversation->finished());
            // The streamed part is evaluated only when the expectation fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(conversation->mismatches.empty()) << conversation->mismatches.front();
        }
    }
}

// Packet 1 answers a, packets 2 to 6 are the result set of b, and packet 7 answers c. The status
// in packet 6 is what announces c; stopping there would leave packet 7 to be read as the answer to
// d.
TEST(Query, ExecuteReadsEveryAnswerIncludingResultSets) {
    auto conversation = loggedIn();
    Bytes answers = concat({frame(1, okPayload(kMore)), frame(2, {1}), frame(3, columnPayload("a")),
                            frame(4, eofPayload(kMore)), frame(5, rowPayload({"x"})),
                            frame(6, eofPayload(kMore)), frame(7, okPayload(0x0002, 3))});
    conversation->client(queryFrame("a;b;c"))
        .server(answers)
        .client(queryFrame("d"))
        .server(frame(1, okPayload()));
    Session session({conversation});
    session.query.SQL = {"a;b;c"};
    session.query.Execute();
    session.query.SQL = {"d"}; // the next command starts cleanly at sequence 0
    session.query.Execute();
    EXPECT_TRUE(conversation->finished());
    EXPECT_TRUE(conversation->mismatches.empty()) << conversation->mismatches.front();
}

// The OK in packet 9 comes after the result set and must not replace the rows already kept.
TEST(Query, OpenKeepsTheFirstResultSetWithNullsAndRowsThatStartWith0xFE) {
    auto conversation = loggedIn();
    // A row whose first value has an 8-byte length starts with 0xFE but is 9 bytes
    // or longer, so it is a row and not the end of the rows.
    const Bytes longRow = concat({{0xFE}, fromHex("0a00000000000000"), bytes("0123456789")});
    Bytes answers =
        concat({frame(1, {1}), frame(2, columnPayload("xt_no")), frame(3, eofPayload()),
                frame(4, rowPayload({"01"})), frame(5, rowPayload({nullptr})), frame(6, longRow),
                frame(7, rowPayload({""})), frame(8, eofPayload(kMore)), frame(9, okPayload())});
    conversation->client(queryFrame("select xt_no from qx_subsystem")).server(answers);
    Session session({conversation});
    session.query.SQL = {"select xt_no from qx_subsystem"};
    session.query.Open();
    EXPECT_TRUE(session.query.Active());
    EXPECT_EQ(session.query.Rows().columnNames(), std::vector<std::string>{"xt_no"});
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(column(session.query.Rows()),
              (std::vector<std::string>{"01", "NULL", "0123456789", ""}));
    session.query.Close();
    EXPECT_FALSE(session.query.Active());
    EXPECT_EQ(session.query.Rows().rowCount(), 0u);
    EXPECT_TRUE(conversation->finished());
}

// One frame per server step, so the server's pause comes before each packet.
void trickle(Conversation& conversation, std::uint8_t& sequenceId, std::size_t rows,
             std::uint16_t lastStatus) {
    // The sequence id is passed by reference because the numbering runs on into the next result
    // set: with 10 rows the first takes ids 1 to 14 and the second starts at 15.
    conversation.server(frame(sequenceId++, {1}));
    conversation.server(frame(sequenceId++, columnPayload("a")));
    conversation.server(frame(sequenceId++, eofPayload()));
    for (std::size_t row = 0; row < rows; ++row) {
        conversation.server(frame(sequenceId++, rowPayload({"x"})));
    }
    // Only this closing packet carries lastStatus, since it decides whether another answer
    // follows.
    conversation.server(frame(sequenceId++, eofPayload(lastStatus)));
}

// The second case takes 1.4 s in total against a limit of 1 s, so it would fail if the limit
// covered the whole command instead of one answer. The first would pass if the limit restarted
// with every packet.
TEST(Query, TheAnswerLimitHoldsForEachAnswerHoweverManyPacketsItTakes) {
    struct Case {
        const char* what;
        std::vector<std::size_t> answers; // rows of each result set, a packet each 50 ms
        int error;
    };
    const Case cases[] = {
        // 34 packets in 1.7 s: a server that trickles its answer out is not
        // given a new second for every packet.
        {"one answer trickled out beyond the limit", {30}, 2013},
        // 14 packets in 0.7 s each: every answer has a limit of its own.
        {"two answers, each within the limit", {10, 10}, 0},
    };
    for (const auto& c : cases) {
        auto conversation = loggedIn();
        conversation->client(queryFrame("q"));
        std::uint8_t sequenceId = 1;
        for (std::size_t answer = 0; answer < c.answers.size(); ++answer) {
            const bool last = answer + 1 == c.answers.size();
            trickle(*conversation, sequenceId, c.answers[answer], last ? 0x0002 : kMore);
        }
        Session session({conversation});
        // Set only after the session has logged in, so that the login is not slowed down too.
        conversation->serverPause = std::chrono::milliseconds(50);
        session.query.SQL = {"q"};
        session.query.CommandTimeout = 1;
        EXPECT_EQ(errorOf([&] { session.query.Execute(); }), c.error) << c.what;
        // When the limit strikes, the client leaves with packets still unsent, so the script
        // remains unfinished.
        EXPECT_EQ(conversation->finished(), c.error == 0) << c.what;
    }
}

// Goes on waiting `steps` times, then stops.
class StopAfter final : public qx::WaitWatch {
public:
    explicit StopAfter(int steps) : steps_(steps) {}
    bool keepWaiting(qx::net::Clock::time_point) override { return ++asked <= steps_; }
    // Counts the refused question as well: with 3 steps, questions 1 to 3 return true and the
    // fourth returns false with asked at 4.
    int asked = 0;

private:
    int steps_;
};

TEST(Query, AWatchedWaitStopsWithinAStepOfTheStopAndEndsAsALostConnection) {
    auto conversation = loggedIn();
    conversation->client(queryFrame("SELECT GET_LOCK('x', 30)")); // and no answer
    Session session({conversation});
    conversation->serverPause = std::chrono::milliseconds(10);
    StopAfter watch(3);
    session.connection.WatchWaits(&watch);
    session.query.SQL = {"SELECT GET_LOCK('x', 30)"};
    // Far longer than the test should take. Running into this limit would raise 2013 as well, so
    // the elapsed time below is what tells the stop from a timeout.
    session.query.CommandTimeout = 30;
    const auto started = qx::net::Clock::now();
    EXPECT_EQ(errorOf([&] { session.query.Execute(); }), 2013);
    const auto waited = qx::net::Clock::now() - started;
    // Asked before the statement went out and before each quarter second of
    // the wait: the fourth question stopped it, after two steps, long before
    // the answer limit.
    EXPECT_GE(watch.asked, 4);
    EXPECT_GE(waited, 2 * qx::WaitWatch::kStep);
    EXPECT_LT(waited, 4 * qx::WaitWatch::kStep);
}

// The server's OK is a complete, valid answer that merely has no rows. Nothing is left unread, so
// the session can stay open, unlike after a malformed answer.
TEST(Query, OpenWithoutAResultSetRaisesAndTheSessionGoesOn) {
    auto conversation = loggedIn();
    conversation->client(queryFrame("do 1")).server(frame(1, okPayload()));
    Session session({conversation});
    session.query.SQL = {"do 1"};
    EXPECT_THROW(session.query.Open(), EMyError);
    EXPECT_TRUE(session.connection.Connected());
    EXPECT_FALSE(session.query.Active());
}

// A first byte of 0xFB, where a column count would stand, asks the client for a file. The server
// chooses the name, which here differs from the one in the statement. It then waits for file data,
// so the session cannot simply go on to another command.
TEST(Query, ALocalFileRequestSendsNoFileAndClosesTheSession) {
    auto conversation = loggedIn();
    conversation->client(queryFrame("load data local infile 'x' into table t"))
        .server(frame(1, concat({{0xFB}, bytes("/etc/passwd")})));
    Session session({conversation});
    session.query.SQL = {"load data local infile 'x' into table t"};
    EXPECT_EQ(errorOf([&] { session.query.Execute(); }), 2068);
    EXPECT_FALSE(session.connection.Connected());
    // Nothing but the query was written: no file contents, not even an empty packet.
    EXPECT_TRUE(conversation->mismatches.empty()) << conversation->mismatches.front();
}

// After a packet that can't be parsed, the client no longer knows where the next answer begins, so
// the session closes. An error properly reported by the server, such as 1146 above, leaves it
// open.
TEST(Query, MalformedAnswersRaise2027AndCloseTheSession) {
    struct Case {
        const char* what;
        Bytes answer;
    };
    // Held in a variable because begin() and end() must come from the same vector. The cut of 3
    // bytes takes off the last two fields of columnPayload, 1 + 2 bytes.
    const Bytes column = columnPayload("a");
    // 0xFC announces a two-byte number, low byte first: FC 01 lacks its second byte, and FC 00 20
    // is 0x2000, or 8192 columns. In the case of the overlong value, 05 promises five bytes where
    // one follows.
    const Case cases[] = {
        {"empty packet", frame(1, {})},
        {"OK cut short", frame(1, {0x00})},
        {"error cut short", frame(1, {0xFF, 0x7A})},
        {"wrong sequence id", frame(2, okPayload())},
        {"column count cut short", frame(1, {0xFC, 0x01})},
        {"column count 0xFF", frame(1, {0xFF - 0})},
        {"column count beyond any table", frame(1, {0xFC, 0x00, 0x20})},
        {"column definition cut short",
         concat({frame(1, {1}), frame(2, Bytes(column.begin(), column.end() - 3))})},
        {"row where the end of columns belongs",
         concat({frame(1, {1}), frame(2, columnPayload("a")), frame(3, rowPayload({"x"}))})},
        {"row with too few values",
         concat({frame(1, {2}), frame(2, columnPayload("a")), frame(3, columnPayload("b")),
                 frame(4, eofPayload()), frame(5, rowPayload({"x"}))})},
        {"row value longer than the packet",
         concat({frame(1, {1}), frame(2, columnPayload("a")), frame(3, eofPayload()),
                 frame(4, {0x05, 'a'})})},
        {"row with bytes after its values",
         concat({frame(1, {1}), frame(2, columnPayload("a")), frame(3, eofPayload()),
                 frame(4, concat({rowPayload({"x"}), {'y'}}))})},
        {"row value with a 0xFF length",
         concat({frame(1, {1}), frame(2, columnPayload("a")), frame(3, eofPayload()),
                 frame(4, {0x01, 'a'}), frame(5, {0xFC, 0xFF})})},
    };
    for (const auto& c : cases) {
        auto conversation = loggedIn();
        conversation->client(queryFrame("select a")).server(c.answer);
        Session session({conversation});
        session.query.SQL = {"select a"};
        EXPECT_EQ(errorOf([&] { session.query.Open(); }), 2027) << c.what;
        EXPECT_FALSE(session.connection.Connected()) << c.what;
    }
}

// A lost connection at any step of a statement raises 2006 (while sending) or
// 2013 (while waiting), reopens the session once and never repeats the statement.
TEST(Query, ALostConnectionAtAnyStepReopensOnceAndRaises) {
    const Bytes answers =
        concat({frame(1, okPayload(kMore)), frame(2, {1}), frame(3, columnPayload("a")),
                frame(4, eofPayload()), frame(5, rowPayload({"x"})), frame(6, eofPayload())});
    // Taken from a fresh conversation, so the step numbers stay right if the login script changes
    // length.
    const std::size_t loginSteps = loggedIn()->steps.size();
    for (bool open : {false, true}) {
        for (std::size_t failAt = loginSteps; failAt <= loginSteps + 1; ++failAt) {
            // Chunks of 3 bytes split even the 4-byte packet header.
            for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{3}}) {
                auto first = loggedIn();
                first->serverChunk = chunk;
                first->client(queryFrame("s;select a")).server(answers);
                first->failAt = failAt;
                auto second = loggedIn();
                Session session({first, second});
                session.query.SQL = {"s;select a"};
                const int error =
                    errorOf([&] { open ? session.query.Open() : session.query.Execute(); });
                EXPECT_EQ(error, failAt == loginSteps ? 2006 : 2013) << "step " << failAt;
                EXPECT_TRUE(session.connection.Connected());
                EXPECT_EQ(second->connects, 1);
                // The reopened session only logged in: the statement was not sent again.
                EXPECT_TRUE(second->finished());
                EXPECT_TRUE(second->mismatches.empty()) << second->mismatches.front();
            }
        }
    }
}

// Each OK frame is 4 + 7 = 11 bytes, so cuts at 11 and 22 fall exactly between packets. They still
// count as a loss because the status of the last OK promised another answer. The loop stops short
// of the full size: with every byte delivered, the server's own 1050 would be raised.
TEST(Query, ALostConnectionInsideAnAnswerAtEveryByteRaises2013) {
    const Bytes answers = concat({frame(1, okPayload(kMore)), frame(2, okPayload(kMore)),
                                  frame(3, errorPayload(1050, "Table 'x' already exists"))});
    for (std::size_t cut = 0; cut < answers.size(); ++cut) {
        auto first = loggedIn();
        first->client(queryFrame("a;b;c")).server(Bytes(answers.begin(), answers.begin() + cut));
        Session session({first, loggedIn()});
        session.query.SQL = {"a;b;c"};
        EXPECT_EQ(errorOf([&] { session.query.Execute(); }), 2013) << "cut at " << cut;
    }
}

// This error arrives as an ordinary packet but is handled like a lost connection: the session is
// reopened, unlike after 1146. The caller still gets the server's code instead of 2013.
TEST(Query, ServerShutdownRaises1053AfterReopening) {
    auto first = loggedIn();
    first->client(queryFrame("a;b"))
        .server(concat({frame(1, okPayload(kMore)),
                        frame(2, errorPayload(1053, "Server shutdown in progress", "08S01"))}));
    auto second = loggedIn();
    Session session({first, second});
    session.query.SQL = {"a;b"};
    EXPECT_EQ(errorOf([&] { session.query.Execute(); }), 1053);
    EXPECT_TRUE(session.connection.Connected());
    EXPECT_EQ(second->connects, 1);
}

TEST(Query, AFailedReopenStillRaisesTheOriginalErrorAndLeavesTheSessionClosed) {
    auto first = loggedIn();
    first->client(queryFrame("a"));
    // The last step is the query itself, so the loss happens while sending and gives 2006.
    first->failAt = first->steps.size() - 1;
    Session session({first}); // nothing listens for the reopen
    session.query.SQL = {"a"};
    EXPECT_EQ(errorOf([&] { session.query.Execute(); }), 2006);
    EXPECT_FALSE(session.connection.Connected());
    // A statement on the session left closed raises the same code again.
    EXPECT_EQ(errorOf([&] { session.query.Execute(); }), 2006);
}

} // namespace
