#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

namespace qx::net {

// Which of the resolver's answers to connect to: the first IPv4 address, as
// the installer always did, and for a name without one its first IPv6
// address. nullptr when neither is there.
const addrinfo* chooseAddress(const addrinfo* answers);

} // namespace qx::net
