// The TLS step of the login against scripted servers: the SSL request's
// bytes, what is (not) sent when the server cannot do TLS or sent more than
// its greeting, and the hint on a refused plain login.
#include "LoginTls.h"
#include "SessionScripts.h"
#include "protocol/SslRequest.h"

#include <gtest/gtest.h>

using namespace qx::test;

namespace {

// A server of the 4.1 handshake without plugin authentication, so the login's
// bytes are the ones these scripts spell out.
constexpr std::uint32_t kOffersTls = kPrePluginCapabilities | 0x0800;

// Opens a session with the settings and returns the error it raised.
EMyError openWith(const std::shared_ptr<Conversation>& conversation, const qx::TlsSettings& tls) {
    TMyConnection connection(scriptedFactory({conversation}));
    configureRoot(connection);
    auto settings = connection.Settings();
    settings.Tls = tls;
    connection.Configure(settings);
    try {
        connection.SetConnected(true);
    } catch (const EMyError& error) {
        EXPECT_FALSE(connection.Connected());
        return error;
    }
    ADD_FAILURE() << "the session opened";
    return EMyError(0, "");
}

void expectPlayedThrough(const Conversation& conversation) {
    EXPECT_TRUE(conversation.mismatches.empty()) << conversation.mismatches.front();
    EXPECT_TRUE(conversation.finished()) << "stopped at step " << conversation.next;
}

qx::TlsSettings sslOn() {
    qx::TlsSettings tls;
    tls.Enabled = true;
    return tls;
}

TEST(TlsStep, TheSslRequestIsTheResponsesFirst32BytesWithTheSslCapability) {
    EXPECT_EQ(toHex(qx::protocol::buildSslRequest(0x000A8208)),
              toHex(concat({int4(0x000A8A08), int4(0x40000000), {0x08}, Bytes(23, 0)})));
}

TEST(TlsStep, SslOrACheckOfTheServerAsksForTls) {
    EXPECT_FALSE(qx::tlsWanted({}));
    qx::TlsSettings tls;
    tls.Enabled = true;
    EXPECT_TRUE(qx::tlsWanted(tls));
    tls = {};
    tls.VerifyServerCertificate = true;
    EXPECT_TRUE(qx::tlsWanted(tls)) << "a check asked for must not fall back to a plain login";
    // ssl-ca followed by skip-ssl: the reader clears ssl, and the client goes plain too.
    tls = {};
    tls.Ca = "ca.pem";
    EXPECT_FALSE(qx::tlsWanted(tls));
}

TEST(TlsStep, AServerWithoutTlsIsRefusedBeforeAnythingIsSent) {
    auto conversation = std::make_shared<Conversation>();
    conversation->server(frame(0, greetingPayload()));
    qx::TlsSettings tls;
    tls.Enabled = true;
    tls.Ca = "ca.pem";
    const EMyError error = openWith(conversation, tls);
    EXPECT_EQ(error.ErrorCode(), 2026);
    EXPECT_STREQ(error.what(), "SSL connection error: the server does not offer TLS, and the "
                               "settings ask for it (ssl, ssl-ca and the other ssl options in "
                               "[client]); nothing was sent to the server");
    expectPlayedThrough(*conversation);
}

TEST(TlsStep, BytesAfterTheGreetingAreNeverReadAsTls) {
    // Bytes in the clear that arrive with the greeting would otherwise be
    // taken as the start of the protected stream: someone on the path could
    // inject them. The SSL request holds nothing secret; TLS never starts.
    auto conversation = std::make_shared<Conversation>();
    conversation->server(concat({frame(0, greetingPayload(kOffersTls)), frame(1, okPayload())}));
    conversation->client(frame(
        1, qx::protocol::buildSslRequest(qx::protocol::clientCapabilities(kOffersTls, true))));
    EXPECT_EQ(openWith(conversation, sslOn()).ErrorCode(), 2027);
    expectPlayedThrough(*conversation);
}

TEST(TlsStep, APlainLoginDeniedByAServerOfferingTlsNamesTheSettings) {
    const std::string denied = "Access denied for user 'root'@'10.0.0.1' (using password: YES)";
    for (const bool offersTls : {true, false}) {
        auto conversation = std::make_shared<Conversation>();
        const std::uint32_t capabilities = offersTls ? kOffersTls : kPrePluginCapabilities;
        conversation->server(frame(0, greetingPayload(capabilities)));
        conversation->client(frame(1, rootHandshakeResponse()));
        conversation->server(frame(2, errorPayload(1045, denied, "28000")));
        const EMyError error = openWith(conversation, {});
        EXPECT_EQ(error.ErrorCode(), 1045);
        const std::string hint =
            "\nThe server offers TLS and may require it (require_secure_transport, or an account "
            "created with REQUIRE SSL or REQUIRE X509). To use TLS, set ssl=1, or "
            "ssl-ca=<the CA certificate file> to also check the server, in the [client] group "
            "of the settings file.";
        // Which server refused: the settings may name another one than meant.
        const std::string where = "\nTried: host db.example, port 3308.";
        EXPECT_EQ(error.what(), (offersTls ? denied + hint : denied) + where);
        expectPlayedThrough(*conversation);
    }
}

} // namespace
