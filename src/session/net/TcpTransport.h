#pragma once

#include "Transport.h"

#include <functional>
#include <string>

namespace qx::net {

// Opens a TCP connection: a numeric address (IPv4 or IPv6) is used as it is, a
// name goes to the system resolver and its first IPv4 address is used, or its
// first IPv6 address when it has no IPv4 one. No-delay and keep-alive are
// switched on. A name that does not resolve throws TransportError HostUnknown
// with the resolver's status and words; other failures ConnectFailed with the
// system's error number.
std::unique_ptr<Transport> connectTcp(const std::string& host, std::uint16_t port,
                                      Clock::time_point deadline);

// The same, asking keepWaiting at least every quarter second while the
// connect waits (a path that drops every packet leaves it waiting to the
// deadline); false ends the wait with TransportError Stopped.
std::unique_ptr<Transport> connectTcp(const std::string& host, std::uint16_t port,
                                      Clock::time_point deadline,
                                      const std::function<bool()>& keepWaiting);

// This machine's host name, the default server.
std::string localHostName();

} // namespace qx::net
