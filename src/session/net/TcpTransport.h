#pragma once

#include "Transport.h"

#include <string>

namespace qx::net {

// Opens a TCP connection: a numeric IPv4 address is used as it is, a name goes to
// the system resolver and its first IPv4 address is used. No-delay and
// keep-alive are switched on. Failure throws TransportError ConnectFailed with
// the system's error number.
std::unique_ptr<Transport> connectTcp(const std::string& host, std::uint16_t port,
                                      Clock::time_point deadline);

// This machine's host name, the default server.
std::string localHostName();

} // namespace qx::net
