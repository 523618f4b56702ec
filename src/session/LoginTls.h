#pragma once

#include "ConnectionSettings.h"
#include "EMyError.h"
#include "PacketChannel.h"
#include "protocol/Handshake.h"

#include <string>

namespace qx {

// The character set the login announces: latin1, the session's, unless a
// user or database name cannot be latin1 (then utf8, in which names are kept).
std::uint8_t loginCharacterSet(const ConnectionSettings& settings);

// Whether the settings ask for TLS: ssl (which the settings reader also sets
// for ssl-ca, ssl-capath, ssl-cert and ssl-key, and clears for a later
// skip-ssl, as the mariadb client does), or ssl-verify-server-cert.
bool tlsWanted(const TlsSettings& settings);

// The step between the server's greeting and the handshake response. When the
// settings ask for TLS: refuses a server that does not offer it, sends the SSL
// request and starts TLS under the channel, so the response and everything
// after it travel protected; a certificate that fails the checks ends the
// login here, before any login data is sent (2026). Returns whether the link
// is now TLS. Without TLS asked for it sends nothing and returns false.
bool startTlsIfWanted(PacketChannel& channel, const protocol::ServerGreeting& greeting,
                      const ConnectionSettings& settings, const std::string& host,
                      net::Clock::time_point deadline);

// A refused login (1045) over a plain link to a server that offers TLS may be
// the server demanding TLS; the error then says so and which settings turn it
// on. Any other error comes back as it is.
EMyError withTlsHint(const EMyError& error, const protocol::ServerGreeting& greeting, bool tls);

} // namespace qx
