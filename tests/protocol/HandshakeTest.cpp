// Opening a session against scripted servers: the exact bytes the client
// sends, the old password switch, server errors and broken connections.
#include "SessionScripts.h"

#include <gtest/gtest.h>

using namespace qx::test;

namespace {

// Connects and returns the error number raised, or 0.
int connectTo(std::vector<std::shared_ptr<Conversation>> conversations,
              std::string* message = nullptr) {
    // The session lives only for this call. After a successful open its destructor closes it, so a
    // script that ends in success must also expect the quit.
    TMyConnection local(scriptedFactory(std::move(conversations)));
    configureRoot(local);
    try {
        local.SetConnected(true);
        return 0;
    } catch (const EMyError& error) {
        EXPECT_FALSE(local.Connected()) << "a failed open must leave the session closed";
        if (message != nullptr) {
            *message = error.what();
        }
        return error.ErrorCode();
    }
}

void expectPlayedThrough(const Conversation& conversation) {
    // Both checks are needed: the mismatches show wrong bytes, finished() a client that stopped
    // early. front() is reached only on failure, since gtest evaluates the streamed text only
    // then; on an empty list it would be undefined.
    EXPECT_TRUE(conversation.mismatches.empty()) << conversation.mismatches.front();
    EXPECT_TRUE(conversation.finished()) << "stopped at step " << conversation.next;
}

TEST(Handshake, SendsTheExactResponseAndNothingAfterIt) {
    // This script ends with the login and has no quit, so the checks below run while the session
    // is still open.
    auto conversation = loggedIn();
    TMyConnection connection(scriptedFactory({conversation}));
    configureRoot(connection);
    connection.SetConnected(true);
    EXPECT_TRUE(connection.Connected());
    // Any further write (SET NAMES, a database switch, autocommit) would be a mismatch.
    expectPlayedThrough(*conversation);
    connection.SetConnected(true); // already open: nothing happens
    EXPECT_EQ(conversation->connects, 1);
}

TEST(Handshake, ClosingSendsQuitWithoutWaiting) {
    auto conversation = loggedIn();
    // Quit is a new command, so its id starts at 0 again. No server step follows, so there is no
    // answer to wait for.
    conversation->client(frame(0, {0x01}));
    {
        // The inner block destroys the session before the script is checked, so a second quit,
        // sent by the destructor after the explicit close, would be caught too.
        TMyConnection connection(scriptedFactory({conversation}));
        configureRoot(connection);
        connection.SetConnected(true);
        connection.SetConnected(false);
        EXPECT_FALSE(connection.Connected());
    }
    expectPlayedThrough(*conversation);
}

TEST(Handshake, AnswersTheOldPasswordRequestOnce) {
    auto conversation = std::make_shared<Conversation>();
    Bytes response = rootHandshakeResponse();
    // One count of ids covers both sides during the login: greeting 0, response 1, request 2,
    // scramble 3, OK 4.
    conversation->server(frame(0, greetingPayload()))
        .client(frame(1, response))
        .server(frame(2, {0xFE}))
        .client(frame(3, fromHex("594a5e594d5b524900"))) // pre-4.1 scramble of "4711"
        .server(frame(4, okPayload()))
        .client(frame(0, {0x01})); // quit, when the session closes
    EXPECT_EQ(connectTo({conversation}), 0);
    expectPlayedThrough(*conversation);

    auto repeated = std::make_shared<Conversation>();
    // The second request arrives where the OK was; the client must raise an error and not send the
    // scramble again.
    repeated->server(frame(0, greetingPayload()))
        .client(frame(1, response))
        .server(frame(2, {0xFE}))
        .client(frame(3, fromHex("594a5e594d5b524900")))
        .server(frame(4, {0xFE}));
    EXPECT_EQ(connectTo({repeated}), 2027);
}

TEST(Handshake, ServerErrorsKeepTheirNumberAndText) {
    struct Case {
        Bytes serverSays;
        bool beforeHandshake;
        int errorCode;
        const char* message;
    };
    const Case cases[] = {
        // In place of the greeting, without SQL state.
        {concat({{0xFF}, int2(1130), bytes("Host '10.0.0.9' is not allowed to connect")}), true,
         1130, "Host '10.0.0.9' is not allowed to connect"},
        {errorPayload(1045, "Access denied for user 'root'@'127.0.0.1' (using password: YES)",
                      "28000"),
         false, 1045, "Access denied for user 'root'@'127.0.0.1' (using password: YES)"},
        {errorPayload(1049, "Unknown database 'velmora'", "42000"), false, 1049,
         "Unknown database 'velmora'"},
    };
    for (const auto& c : cases) {
        auto conversation = std::make_shared<Conversation>();
        // A refusal before the handshake takes the greeting's place in frame 0; the others come in
        // frame 2, after the greeting and the response.
        if (c.beforeHandshake) {
            conversation->server(frame(0, c.serverSays));
        } else {
            conversation->server(frame(0, greetingPayload()))
                .client(frame(1, rootHandshakeResponse()))
                .server(frame(2, c.serverSays));
        }
        std::string message;
        EXPECT_EQ(connectTo({conversation}, &message), c.errorCode);
        // The server's words, then which server refused.
        EXPECT_EQ(message, std::string(c.message) + "\nTried: host db.example, port 3308.");
    }
}

TEST(Handshake, NoServerListeningIs2003WithHostAndSystemError) {
    std::string message;
    EXPECT_EQ(connectTo({}, &message), 2003);
    // The client's standard text first, then where it tried.
    EXPECT_EQ(message, "Can't connect to MySQL server on 'db.example' (111)\n"
                       "Tried: host db.example, port 3308.");
}

TEST(Handshake, AConnectionLostAtAnyStepIs2013) {
    // The count comes from the login script itself, so the connection is cut once at each of its
    // steps, whether the client is reading or writing there. Every round needs a fresh script,
    // because playing one moves it forward.
    const std::size_t steps = loggedIn()->steps.size();
    for (std::size_t step = 0; step < steps; ++step) {
        auto conversation = loggedIn();
        conversation->failAt = step;
        std::string message;
        EXPECT_EQ(connectTo({conversation}, &message), 2013) << "step " << step;
        EXPECT_EQ(message.substr(0, message.find('\n')),
                  "Lost connection to MySQL server during query");
        EXPECT_NE(message.find("\nTried: host db.example, port 3308."), std::string::npos)
            << message;
    }
    // A server that accepts the connection but never greets.
    EXPECT_EQ(connectTo({std::make_shared<Conversation>()}), 2013);
}

TEST(Handshake, MalformedGreetingsAreRefused) {
    const Bytes good = greetingPayload();
    struct Case {
        const char* what;
        Bytes greeting;
        int errorCode;
    };
    Bytes oldProtocol = good;
    oldProtocol[0] = 9;
    // A greeting cut short is malformed, 2027; a complete one that offers too little is 2007. The
    // last two cases each clear one capability bit of 0xF7FE: without 0x0200 it is 0xF5FE, without
    // 0x8000 it is 0x77FE.
    const Case cases[] = {
        {"empty", {}, 2027},
        {"cut inside the version", Bytes(good.begin(), good.begin() + 5), 2027},
        {"cut before the second challenge part", Bytes(good.begin(), good.begin() + 50), 2027},
        {"protocol 9", oldProtocol, 2007},
        {"no 4.1 protocol", greetingPayload(0xF7FE & ~0x0200), 2007},
        {"no secure connection", greetingPayload(0x77FE), 2007},
    };
    for (const auto& c : cases) {
        auto conversation = std::make_shared<Conversation>();
        conversation->server(frame(0, c.greeting));
        EXPECT_EQ(connectTo({conversation}), c.errorCode) << c.what;
    }
    auto wrongSequence = std::make_shared<Conversation>();
    // The payload is the good one, so only the frame's id, 3 where the greeting should have 0, can
    // cause the refusal.
    wrongSequence->server(frame(3, good));
    EXPECT_EQ(connectTo({wrongSequence}), 2027);
}

} // namespace
