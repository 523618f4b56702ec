#pragma once

#include "../ConnectionSettings.h"
#include "Transport.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace qx::net {

// A TLS failure the user can act on: the server's certificate not trusted or
// not made out to the host, a certificate, key or CA file that cannot be used,
// a handshake the server refused. The text says which, never in TLS jargon
// alone.
class TlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts TLS as the client on a connected byte stream and returns the
// protected stream, which owns the plain one. With settings.Ca or CaPath the
// server's chain must lead to those roots; with VerifyServerCertificate it must
// also be made out to host (a name, or an address in its subjectAltName), and
// without Ca or CaPath the system's roots are used. Neither: the link is
// encrypted but the server is not authenticated. Certificate and Key are the
// client's own, for accounts that require one. The handshake completes before
// the deadline, or TransportError (time-out, connection closed) or TlsError is
// thrown; in either case nothing was sent over TLS.
std::unique_ptr<Transport> startTls(std::unique_ptr<Transport> plain, const TlsSettings& settings,
                                    const std::string& host, Clock::time_point deadline);

} // namespace qx::net
