// Logins with plugin authentication: the method the greeting names, method
// switches, caching_sha2_password's fast and full paths, and the refusals that
// keep the password off an unprotected link. Whole sessions against scripted
// servers where the bytes are fixed; the login exchange on its own where RSA
// makes them random, decrypted with the test's own key as a server would.
#include "RsaKeyPair.h"
#include "SessionScripts.h"
#include "protocol/Login.h"

#include <gtest/gtest.h>

using namespace qx::test;
using qx::protocol::LoginCredentials;
using qx::protocol::LoginExchange;
using qx::protocol::LoginStep;

namespace {

// Twenty bytes, as the native and SHA-2 scrambles take. It differs from the greeting's nonce, so a
// client that went on scrambling with the greeting's nonce after a switch would send kNativeAnswer
// or kSha2Answer again and miss the script.
constexpr std::string_view kSwitchNonce = "ABCDEFGHIJKLMNOPQRST";
// Scrambles of "4711" (computed with Python's hashlib).
const char* const kNativeAnswer = "686e4fb51e74697a6998836627c33ee40ab1215d";
const char* const kNativeAnswerToSwitch = "190b159f12a9c4aad2b55c9c02af47ed74135a0f";
// A SHA-256 scramble is 32 bytes where the native one is 20, so the length byte in pluginResponse
// is 0x20 for this answer and 0x14 for the native one.
const char* const kSha2Answer = "3627612d860c5a7777c1215715ef33a9eea62c4c826f7b6d8ff6c1464229486e";
const char* const kSha2AnswerToSwitch =
    "2125690c75a4a6c61fa13a0c65c64b86caaccd1579ef9356de74e8a9045f4cec";

// The handshake response to a server offering plugin authentication and
// length-encoded answers: root/velmora with this method and answer.
Bytes pluginResponse(std::string_view method, const Bytes& answer) {
    // The order of the fields is the wire format. The answer's length is written as one byte,
    // which is a valid length-encoded number only up to 250; a 256-byte RSA answer needs a prefix
    // and is checked by hand in Sha256PasswordInTheHandshakeUsesALengthEncodedAnswer.
    return concat({fromHex("08822b00"), // 4.1, secure connection, database, multi statements/
                                        // results, plugin auth, length-encoded answers
                   fromHex("00000040"),
                   {0x08},
                   Bytes(23, 0),
                   bytes("root"),
                   {0},
                   {std::uint8_t(answer.size())},
                   answer,
                   bytes("velmora"),
                   {0},
                   bytes(method),
                   {0}});
}

// An authentication switch: the marker 0xFE, the method's name up to a NUL, then the nonce with a
// closing NUL that is not part of it. An empty nonce leaves just the two NULs, which is how the
// clear-text method is asked for below.
Bytes switchRequest(std::string_view method, std::string_view nonce) {
    return concat({{0xFE}, bytes(method), {0}, bytes(nonce), {0}});
}

// Greeting naming `method`, and the client's handshake response.
std::shared_ptr<Conversation> greeted(std::string_view method, std::string_view answeredWith,
                                      const Bytes& answer) {
    // Shared, because the connection plays the script while the test keeps it to add steps and to
    // look at the outcome. Greeting and response take packet numbers 0 and 1, so callers go on
    // with 2.
    auto conversation = std::make_shared<Conversation>();
    conversation->server(frame(0, greetingPayload(kPluginCapabilities, method)))
        .client(frame(1, pluginResponse(answeredWith, answer)));
    return conversation;
}

// Runs one login against the script and returns 0, or the client's error code with its text in
// `message`. On success `message` is left as it was. The connection is local, so it is gone before
// the caller looks at the script: a login that succeeded has then written its quit packet, which
// such scripts must expect as their last step.
int connectTo(std::shared_ptr<Conversation> conversation, std::string* message = nullptr) {
    TMyConnection connection(scriptedFactory({std::move(conversation)}));
    configureRoot(connection);
    try {
        connection.SetConnected(true);
        return 0;
    } catch (const EMyError& error) {
        if (message != nullptr) {
            *message = error.what();
        }
        return error.ErrorCode();
    }
}

// Played to the end: the client wrote exactly what the script expects, and
// nothing at all after the script's last step.
void expectPlayedThrough(const Conversation& conversation) {
    // The text after << is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(conversation.mismatches.empty()) << conversation.mismatches.front();
    // A client that gives up early writes nothing wrong and so leaves no mismatch; only the steps
    // still unplayed show it.
    EXPECT_TRUE(conversation.finished()) << "stopped at step " << conversation.next;
}

TEST(PluginLogin, AnswersWithTheMethodTheGreetingNames) {
    struct Case {
        const char* greetingMethod;
        const char* answeredWith;
        const char* answer;
        std::vector<Bytes> serverThen; // after the response
    };
    // The method answered with is listed apart from the greeting's, because the last three
    // greetings name one method and must be answered with another. All rows use the greeting's
    // nonce.
    const Case cases[] = {
        {"mysql_native_password", "mysql_native_password", kNativeAnswer, {okPayload()}},
        // caching_sha2_password's fast path: the server has the account in its cache.
        {"caching_sha2_password",
         "caching_sha2_password",
         kSha2Answer,
         {fromHex("0103"), okPayload()}},
        // A default the program cannot start with: the native answer, and the
        // server switches if the account needs it.
        {"client_ed25519", "mysql_native_password", kNativeAnswer, {okPayload()}},
        {"sha256_password", "mysql_native_password", kNativeAnswer, {okPayload()}},
        {"mysql_clear_password", "mysql_native_password", kNativeAnswer, {okPayload()}},
    };
    for (const auto& c : cases) {
        auto conversation = greeted(c.greetingMethod, c.answeredWith, fromHex(c.answer));
        // Packet numbers run on through the login. For caching_sha2_password the status 0x01 0x03
        // is packet 2 and the OK packet 3; for the others the OK is packet 2.
        std::uint8_t id = 2;
        for (const auto& packet : c.serverThen) {
            conversation->server(frame(id++, packet));
        }
        // Back to number 0, since each command starts a packet sequence of its own.
        conversation->client(frame(0, {0x01})); // quit, when the session closes
        EXPECT_EQ(connectTo(conversation), 0) << c.greetingMethod;
        expectPlayedThrough(*conversation);
    }
}

TEST(PluginLogin, FollowsASwitchToTheAccountsMethod) {
    struct Case {
        const char* method;
        std::string_view nonce;
        const char* answer;
        bool fastPath;
    };
    // Each answer is made from the nonce of the switch, not from the greeting's, except for
    // mysql_old_password, whose switch repeats the first 8 bytes of the greeting's challenge.
    const Case cases[] = {
        {"caching_sha2_password", kSwitchNonce, kSha2AnswerToSwitch, true},
        {"mysql_native_password", kSwitchNonce, kNativeAnswerToSwitch, false},
        // MariaDB's old-password accounts: the pre-4.1 answer to the first 8 bytes.
        {"mysql_old_password", kChallenge.substr(0, 8), "5965bcf77474ecb1c3", false},
        // MariaDB's ed25519: the 32-byte nonce signed with the key pair of "4711"
        // (computed with Python from RFC 8032's description).
        {"client_ed25519", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
         "dfe7e6013a3b8fba3e016402830f33de7d14c76236afde548e80432316cb78c6"
         "77de77b2fd0e48e22509705d08f2c86cec16b067d7e94252a276a5cd0db79900",
         false},
    };
    for (const auto& c : cases) {
        auto conversation =
            greeted("mysql_native_password", "mysql_native_password", fromHex(kNativeAnswer));
        conversation->server(frame(2, switchRequest(c.method, c.nonce)))
            .client(frame(3, fromHex(c.answer)));
        std::uint8_t id = 4;
        // Only caching_sha2_password reports its cache hit before the OK, which moves the OK from
        // packet 4 to packet 5.
        if (c.fastPath) {
            conversation->server(frame(id++, fromHex("0103")));
        }
        conversation->server(frame(id, okPayload())).client(frame(0, {0x01}));
        EXPECT_EQ(connectTo(conversation), 0) << c.method;
        expectPlayedThrough(*conversation);
    }
}

TEST(PluginLogin, MariaDbGoesDownTheAccountsMethodsEachOnce) {
    // IDENTIFIED VIA ed25519 OR mysql_native_password with a password the
    // first method does not take: the server switches to the next one.
    const std::string_view edNonce = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    // Two switches in one login are in order here because they name different methods. The native
    // method was already used for the greeting, but no switch had named it, so it may still have
    // its turn, answered afresh from the new nonce. Two switches to the same method are an error,
    // as PacketsOutOfPlaceAreMalformed checks.
    auto conversation =
        greeted("mysql_native_password", "mysql_native_password", fromHex(kNativeAnswer));
    conversation->server(frame(2, switchRequest("client_ed25519", edNonce)))
        .client(
            frame(3, fromHex("dfe7e6013a3b8fba3e016402830f33de7d14c76236afde548e80432316cb78c6"
                             "77de77b2fd0e48e22509705d08f2c86cec16b067d7e94252a276a5cd0db79900")))
        .server(frame(4, switchRequest("mysql_native_password", kSwitchNonce)))
        .client(frame(5, fromHex(kNativeAnswerToSwitch)))
        .server(frame(6, okPayload()))
        .client(frame(0, {0x01}));
    EXPECT_EQ(connectTo(conversation), 0);
    expectPlayedThrough(*conversation);
}

TEST(PluginLogin, MariaDbsOldPasswordRequestIsTheLoneByteEvenWithPlugins) {
    auto conversation =
        greeted("mysql_native_password", "mysql_native_password", fromHex(kNativeAnswer));
    // The lone byte carries neither a name nor a nonce, so the client has to fall back on the
    // greeting's challenge, even though this greeting offered plugins.
    conversation->server(frame(2, {0xFE}))
        .client(frame(3, fromHex("5965bcf77474ecb1c3"))) // pre-4.1 answer to the greeting
        .server(frame(4, okPayload()))
        .client(frame(0, {0x01}));
    EXPECT_EQ(connectTo(conversation), 0);
    expectPlayedThrough(*conversation);
}

TEST(PluginLogin, AMethodItDoesNotSpeakEndsNamingMethodAndAccount) {
    for (const char* method : {"auth_gssapi_client", "authentication_kerberos_client", "x"}) {
        auto conversation =
            greeted("mysql_native_password", "mysql_native_password", fromHex(kNativeAnswer));
        // The script ends with the server's packet: the client must stop without a word, and even
        // a quit packet would count as a mismatch.
        conversation->server(frame(2, switchRequest(method, kSwitchNonce)));
        std::string message;
        EXPECT_EQ(connectTo(conversation, &message), 2059) << method;
        // The name is looked for in quotes, since a bare "x" could be found in some other word of
        // the message.
        EXPECT_NE(message.find(std::string("'") + method + "'"), std::string::npos) << message;
        EXPECT_NE(message.find("'root'"), std::string::npos) << message;
        EXPECT_NE(message.find("IDENTIFIED VIA mysql_native_password USING PASSWORD('...')"),
                  std::string::npos)
            << message;
        expectPlayedThrough(*conversation);
    }
}

TEST(PluginLogin, WithoutKeyOrTlsThePasswordIsNeverSent) {
    // Full authentication asked for, no key allowed: the client stops.
    auto full = greeted("caching_sha2_password", "caching_sha2_password", fromHex(kSha2Answer));
    // Status 0x04 asks for full authentication, where 0x03 reports the fast path. Nothing is
    // scripted after it, so a password, a key request or any other write would show up in
    // expectPlayedThrough.
    full->server(frame(2, fromHex("0104")));
    std::string message;
    EXPECT_EQ(connectTo(full, &message), 2061);
    // The message has to name the account, the method and each setting that would let the login go
    // on, so that a reader can act on it.
    for (const char* named : {"'root'", "caching_sha2_password", "server-public-key-path",
                              "get-server-public-key=1", "ssl"}) {
        EXPECT_NE(message.find(named), std::string::npos) << named << " in: " << message;
    }
    expectPlayedThrough(*full);

    // The clear-text method and sha256_password, asked for by a switch.
    for (const char* method : {"mysql_clear_password", "dialog", "sha256_password"}) {
        auto switched =
            greeted("mysql_native_password", "mysql_native_password", fromHex(kNativeAnswer));
        switched->server(frame(2, switchRequest(method, kSwitchNonce)));
        // `message` still holds the text of the refusal before; connectTo replaces it when the
        // login fails, which the check of the code makes certain before the text is searched.
        EXPECT_EQ(connectTo(switched, &message), 2061) << method;
        EXPECT_NE(message.find(method), std::string::npos) << message;
        expectPlayedThrough(*switched);
    }
}

TEST(PluginLogin, AnUnreadableKeyFileIsReportedBeforeConnecting) {
    auto conversation = loggedIn();
    TMyConnection connection(scriptedFactory({conversation}));
    qx::ConnectionSettings settings;
    settings.Server = "db.example";
    settings.Password = "4711";
    settings.ServerPublicKeyPath = "/nonexistent/public_key.pem";
    // Configure stands outside the try: it has to take the path without complaint, and the error
    // must come from SetConnected.
    connection.Configure(settings);
    try {
        connection.SetConnected(true);
        ADD_FAILURE() << "connected without its key file";
    } catch (const EMyError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot read the server public key file /nonexistent/public_key.pem "
                  "([qxinstall] server-public-key-path)");
    }
    // No connection was even opened, so the key file is read before the transport is asked for.
    EXPECT_EQ(conversation->connects, 0);
}

TEST(PluginLogin, PacketsOutOfPlaceAreMalformed) {
    struct Case {
        const char* what;
        const char* greetingMethod;
        std::vector<Bytes> serverSays; // after the handshake response
        std::vector<Bytes> clientAnswers;
    };
    // The same switch serves as a valid packet and as a misplaced one, so what makes it malformed
    // is its position, not its bytes.
    const Bytes toSha2 = switchRequest("caching_sha2_password", kSwitchNonce);
    const Bytes sha2Answer = fromHex(kSha2AnswerToSwitch);
    const Case cases[] = {
        {"a second switch", "mysql_native_password", {toSha2, toSha2}, {sha2Answer}},
        {"more data for the native method", "mysql_native_password", {fromHex("0103")}, {}},
        {"an unknown status", "caching_sha2_password", {fromHex("0105")}, {}},
        {"a long status", "caching_sha2_password", {fromHex("010303")}, {}},
        {"fast path twice", "caching_sha2_password", {fromHex("0103"), fromHex("0103")}, {}},
        {"a switch after the method went on",
         "caching_sha2_password",
         {fromHex("0103"), toSha2},
         {}},
        {"the old request after a switch",
         "mysql_native_password",
         {switchRequest("mysql_native_password", kSwitchNonce), {0xFE}},
         {fromHex(kNativeAnswerToSwitch)}},
        {"the old request to another method", "caching_sha2_password", {{0xFE}}, {}},
        {"a switch with a short nonce",
         "mysql_native_password",
         {switchRequest("mysql_native_password", "short")},
         {}},
        {"a switch with no method", "mysql_native_password", {switchRequest("", kSwitchNonce)}, {}},
        {"a switch without its NUL",
         "mysql_native_password",
         {concat({{0xFE}, bytes("caching_sha2_password")})},
         {}},
        {"an unknown packet", "mysql_native_password", {{0x02, 0x00}}, {}},
        {"an empty packet", "mysql_native_password", {{}}, {}},
    };
    for (const auto& c : cases) {
        // Compared as a string_view, because == between two char pointers would compare addresses
        // and not text.
        const bool sha2 = std::string_view(c.greetingMethod) == "caching_sha2_password";
        auto conversation = greeted(c.greetingMethod, c.greetingMethod,
                                    fromHex(sha2 ? kSha2Answer : kNativeAnswer));
        std::uint8_t id = 2;
        // Server packets and client answers alternate while there are answers left. For "a second
        // switch" that gives server 2, client 3, server 4; the last packet has no answer because
        // the client must fail on it. For "fast path twice" packets 2 and 3 both come from the
        // server.
        for (std::size_t i = 0; i < c.serverSays.size(); ++i) {
            conversation->server(frame(id++, c.serverSays[i]));
            if (i < c.clientAnswers.size()) {
                conversation->client(frame(id++, c.clientAnswers[i]));
            }
        }
        EXPECT_EQ(connectTo(conversation), 2027) << c.what;
        expectPlayedThrough(*conversation);
    }
}

TEST(PluginLogin, AConnectionLostAtAnyStepOfTheFastPathIs2013) {
    auto script = [] {
        auto conversation =
            greeted("caching_sha2_password", "caching_sha2_password", fromHex(kSha2Answer));
        conversation->server(frame(2, fromHex("0103"))).server(frame(3, okPayload()));
        return conversation;
    };
    // Each round needs a fresh script, since a conversation keeps its place once played. Step 0 is
    // a loss before the greeting arrives, the last step a loss before the final OK; the error has
    // to be 2013 at each of them.
    for (std::size_t step = 0; step < script()->steps.size(); ++step) {
        auto conversation = script();
        conversation->failAt = step;
        EXPECT_EQ(connectTo(conversation), 2013) << "step " << step;
    }
}

// The login exchange on its own, for what RSA and TLS change.

qx::protocol::ServerGreeting mysql8Greeting(std::string_view method = "caching_sha2_password") {
    // Built from the same payload the scripted sessions send, so the nonce is kChallenge, which
    // the tests below need to recover the password.
    return qx::protocol::parseGreeting(greetingPayload(kPluginCapabilities, method));
}

// The same account as in pluginResponse. TLS, a key from a file and leave to fetch one are not set
// here; each test turns on just what it is about.
LoginCredentials root() {
    LoginCredentials credentials;
    credentials.user = "root";
    credentials.password = "4711";
    credentials.database = "velmora";
    return credentials;
}

Bytes sent(const LoginStep& step) {
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns one. After a wrong action the bytes are still returned and compared.
    EXPECT_EQ(step.action, LoginStep::Action::Send);
    return step.bytes;
}

// The length 5 is given because a string_view made from the literal alone would end at the NUL and
// drop it, and the NUL is part of what goes over the wire.
const Bytes kPasswordAndNul = bytes(std::string_view("4711\0", 5));

TEST(LoginExchange, PamsDialogIsAnsweredOverTlsOnlyAndOnlyAFewTimes) {
    LoginCredentials overTls = root();
    overTls.tls = true;
    LoginExchange dialog(mysql8Greeting("mysql_native_password"), overTls);
    // An exchange keeps its state: handshakeResponse comes first, then next once for each server
    // packet, in order. The returned bytes are not looked at here, as the scripted sessions check
    // the native answer.
    dialog.handshakeResponse();
    // The switch carries the first question (kind 2: a password), a bare
    // packet the next one (kind 4 | 1: the last, echoed).
    const Bytes first = concat({{0xFE}, bytes("dialog"), {0}, {0x02}, bytes("Password: ")});
    EXPECT_EQ(sent(dialog.next(first)), kPasswordAndNul);
    EXPECT_EQ(sent(dialog.next(concat({{0x05}, bytes("Again: ")}))), kPasswordAndNul);
    EXPECT_EQ(dialog.next(okPayload()).action, LoginStep::Action::Accepted);

    // A server that keeps asking is out of step.
    LoginExchange endless(mysql8Greeting("mysql_native_password"), overTls);
    endless.handshakeResponse();
    // None of these questions is marked as the last, so only the client's own count can end the
    // exchange: the switch and two more packets make three answered questions, and the fourth must
    // throw.
    endless.next(first);
    endless.next(concat({{0x02}, bytes("Password: ")}));
    endless.next(concat({{0x02}, bytes("Password: ")}));
    try {
        endless.next(concat({{0x02}, bytes("Password: ")}));
        ADD_FAILURE() << "a fourth question was answered";
    } catch (const EMyError& error) {
        EXPECT_EQ(error.ErrorCode(), 2027);
    }
}

TEST(LoginExchange, FullAuthenticationEncryptsForTheServersKey) {
    // The test holds the private half and gives the client only publicPem(). The padding is
    // random, so the encrypted bytes differ from run to run; unmask decrypts them and takes the
    // nonce off again, and the plain result is compared.
    const RsaKeyPair key(2048);
    const Bytes nonce = bytes(kChallenge);

    // The key from the settings' file: no request, the password encrypted at once.
    LoginCredentials withFile = root();
    withFile.serverPublicKey = key.publicPem();
    LoginExchange fromFile(mysql8Greeting(), withFile);
    fromFile.handshakeResponse();
    EXPECT_EQ(key.unmask(sent(fromFile.next(fromHex("0104"))), nonce), kPasswordAndNul);
    EXPECT_EQ(fromFile.next(okPayload()).action, LoginStep::Action::Accepted);

    // Fetching allowed: ask (0x02), take the key the server sends, encrypt.
    LoginCredentials fetching = root();
    fetching.mayFetchServerPublicKey = true;
    LoginExchange fetched(mysql8Greeting(), fetching);
    fetched.handshakeResponse();
    EXPECT_EQ(sent(fetched.next(fromHex("0104"))), Bytes{0x02});
    // The marker 0x01 followed by the key as PEM text. Both methods below receive the key in this
    // form, so one packet serves the two exchanges, though their key requests differ.
    const Bytes keyPacket = concat({{0x01}, bytes(key.publicPem())});
    EXPECT_EQ(key.unmask(sent(fetched.next(keyPacket)), nonce), kPasswordAndNul);
    EXPECT_EQ(fetched.next(okPayload()).action, LoginStep::Action::Accepted);

    // sha256_password after a switch: its key request is 0x01, the nonce the switch's.
    LoginExchange sha256(mysql8Greeting("mysql_native_password"), fetching);
    sha256.handshakeResponse();
    EXPECT_EQ(sent(sha256.next(switchRequest("sha256_password", kSwitchNonce))), Bytes{0x01});
    // Taking the mask off with the switch's nonce gives the password only if the client masked it
    // with that nonce; with the greeting's it would come out garbled.
    EXPECT_EQ(key.unmask(sent(sha256.next(keyPacket)), bytes(kSwitchNonce)), kPasswordAndNul);
    EXPECT_EQ(sha256.next(okPayload()).action, LoginStep::Action::Accepted);
}

TEST(LoginExchange, Sha256PasswordInTheHandshakeUsesALengthEncodedAnswer) {
    const RsaKeyPair key(2048);
    LoginCredentials withFile = root();
    withFile.serverPublicKey = key.publicPem();
    LoginExchange login(mysql8Greeting("sha256_password"), withFile);
    const Bytes response = login.handshakeResponse();
    // capabilities 4, max packet 4, character set 1, reserved 23, "root" NUL
    const std::size_t at = 4 + 4 + 1 + 23 + 5;
    // Fatal, because the slices below would run past the end of a shorter response. The answer
    // starts at 37, so its prefix and cipher end at 37 + 3 + 256 = 296.
    ASSERT_GT(response.size(), at + 3 + 256);
    // The prefix 0xFC announces a two-byte length, low byte first: 00 01 is 0x0100 = 256, the size
    // of one block of a 2048-bit key.
    EXPECT_EQ(Bytes(response.begin() + at, response.begin() + at + 3), fromHex("fc0001"));
    const Bytes cipher(response.begin() + at + 3, response.begin() + at + 3 + 256);
    EXPECT_EQ(key.unmask(cipher, bytes(kChallenge)), kPasswordAndNul);
    // The last 24 bytes are "velmora" and its NUL (8) and "sha256_password" and its NUL (16). They
    // show that the fields after the long answer still stand in their places.
    EXPECT_EQ(Bytes(response.end() - 24, response.end()),
              concat({bytes("velmora"), {0}, bytes("sha256_password"), {0}}));
}

TEST(LoginExchange, AKeyThatCannotEncryptIsRefusedBeforeAnythingIsSent) {
    LoginCredentials badFile = root();
    // The PEM frame is right and only its content is not a key, so looking for the BEGIN and END
    // lines would not be enough to refuse it.
    badFile.serverPublicKey = "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n";
    LoginExchange fromFile(mysql8Greeting(), badFile);
    fromFile.handshakeResponse();
    try {
        fromFile.next(fromHex("0104"));
        ADD_FAILURE() << "a bad key file was used";
    } catch (const EMyError& error) {
        EXPECT_EQ(error.ErrorCode(), 2061);
        EXPECT_NE(std::string(error.what()).find("server-public-key-path"), std::string::npos);
    }

    LoginCredentials fetching = root();
    fetching.mayFetchServerPublicKey = true;
    LoginExchange fetched(mysql8Greeting(), fetching);
    fetched.handshakeResponse();
    // This call only brings the exchange to the point where it waits for a key; the packet after
    // it is then taken as the key.
    fetched.next(fromHex("0104"));
    EXPECT_THROW(fetched.next(concat({{0x01}, bytes("garbage")})), EMyError);
    // A key packet with a NUL in it is no PEM text.
    LoginExchange nul(mysql8Greeting(), fetching);
    nul.handshakeResponse();
    nul.next(fromHex("0104"));
    try {
        // After the marker come 'A', a NUL and 'B'. The expected code is 2027, for a malformed
        // packet, and not the 2061 that a bad key file gives.
        nul.next(fromHex("01410042"));
        ADD_FAILURE() << "a key with a NUL was taken";
    } catch (const EMyError& error) {
        EXPECT_EQ(error.ErrorCode(), 2027);
    }
}

TEST(LoginExchange, OverTlsThePasswordGoesAsItStands) {
    LoginCredentials overTls = root();
    overTls.tls = true;

    LoginExchange full(mysql8Greeting(), overTls);
    // The flag has to be there before handshakeResponse is called, since under TLS the client
    // announces its capabilities in a request that goes ahead of the login itself.
    EXPECT_NE(full.capabilities() & qx::protocol::kClientSsl, 0u);
    full.handshakeResponse();
    // The same status 0x04 that needs a key on a plain link is answered at once with the password
    // and its NUL; no key is asked for.
    EXPECT_EQ(sent(full.next(fromHex("0104"))), kPasswordAndNul);
    EXPECT_EQ(full.next(okPayload()).action, LoginStep::Action::Accepted);

    LoginExchange clear(mysql8Greeting("mysql_native_password"), overTls);
    clear.handshakeResponse();
    // The clear-text method has no use for a nonce, so an empty one is in order here, while a
    // short nonce for the native method is malformed.
    EXPECT_EQ(sent(clear.next(switchRequest("mysql_clear_password", ""))), kPasswordAndNul);

    LoginExchange sha256(mysql8Greeting("sha256_password"), overTls);
    const Bytes response = sha256.handshakeResponse();
    // The leading 5 is the answer's length, the password's four characters and the NUL. Only the
    // tail is compared, as it holds all that TLS changes in the answer.
    const Bytes expectedTail =
        concat({{5}, kPasswordAndNul, bytes("velmora"), {0}, bytes("sha256_password"), {0}});
    EXPECT_EQ(Bytes(response.end() - static_cast<long>(expectedTail.size()), response.end()),
              expectedTail);
}

TEST(LoginExchange, WithoutPluginAuthenticationTheResponseIsTheOldOne) {
    // A server from before plugins: no method name, no new capability bits,
    // and the lone 0xFE still asks for the pre-4.1 answer.
    LoginExchange login(qx::protocol::parseGreeting(greetingPayload()), root());
    // The whole response is compared, so a single added capability bit or a trailing method name
    // would fail the test.
    EXPECT_EQ(login.handshakeResponse(), rootHandshakeResponse());
    // The same bytes as in MariaDbsOldPasswordRequestIsTheLoneByteEvenWithPlugins: this answer
    // depends on the password and the challenge, not on whether the server knows plugins.
    EXPECT_EQ(sent(login.next(Bytes{0xFE})), fromHex("5965bcf77474ecb1c3"));
    EXPECT_EQ(login.next(okPayload()).action, LoginStep::Action::Accepted);
}

} // namespace
