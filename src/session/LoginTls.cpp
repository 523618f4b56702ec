#include "LoginTls.h"

#include "Catalogue.h"
#include "net/Tls.h"
#include "protocol/SslRequest.h"

namespace qx {
namespace {
constexpr int kSslConnectionError = 2026;

EMyError sslError(const std::string& detail) {
    return EMyError(kSslConnectionError, "SSL connection error: " + detail);
}
} // namespace

bool tlsWanted(const TlsSettings& settings) {
    // A check of the server's certificate that was asked for cannot be had
    // without TLS, so it never falls back to a plain login.
    return settings.Enabled || settings.VerifyServerCertificate;
}

std::uint8_t loginCharacterSet(const ConnectionSettings& settings) {
    return settings.UnicodeNames ? protocol::kUtf8GeneralCi : protocol::kLatin1SwedishCi;
}

bool startTlsIfWanted(PacketChannel& channel, const protocol::ServerGreeting& greeting,
                      const ConnectionSettings& settings, const std::string& host,
                      net::Clock::time_point deadline) {
    if (!tlsWanted(settings.Tls)) {
        return false;
    }
    if ((greeting.capabilities & protocol::kClientSsl) == 0) {
        throw sslError(text::say(text::Id::TlsNotOffered));
    }
    channel.send(
        protocol::buildSslRequest(protocol::clientCapabilities(greeting.capabilities, true),
                                  loginCharacterSet(settings)),
        deadline);
    try {
        channel.wrapTransport([&](std::unique_ptr<net::Transport> plain) {
            return net::startTls(std::move(plain), settings.Tls, host, deadline);
        });
    } catch (const net::TlsError& error) {
        throw sslError(std::string(error.what()) + "; " + text::say(text::Id::NoLoginDataSent));
    }
    return true;
}

EMyError withTlsHint(const EMyError& error, const protocol::ServerGreeting& greeting, bool tls) {
    if (tls || error.ErrorCode() != errors::kAccessDenied ||
        (greeting.capabilities & protocol::kClientSsl) == 0) {
        return error;
    }
    return error.WithAdvice(text::say(text::Id::TlsMayBeRequired));
}

} // namespace qx
