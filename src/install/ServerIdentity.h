#pragma once

#include "ConnectionSettings.h"

#include <string>
#include <string_view>

namespace qx::install {

// The server's own account of where it runs, read in a query the install
// check sends anyway: its host name, its local socket and its TCP port, in
// this order.
inline constexpr std::string_view kServerIdentityColumns = "@@hostname, @@socket, @@port";

struct ServerIdentity {
    std::string HostName; // @@hostname
    std::string Socket;   // @@socket, empty when the server has none
    std::string Port;     // @@port, as the server gives it
};

// Where the mariadb client would go through a local socket with the same
// settings (settings.LocalSocket), the server this program reached over TCP
// must be the one behind that socket: on this machine, its socket the same
// file once links such as /var/run -> /run are resolved, its port the one
// reached. Otherwise raises EMyError naming the socket, the host and port
// reached and the line to write. Nothing to check when LocalSocket is empty.
void requireClientsServer(const ConnectionSettings& settings, const ServerIdentity& reached,
                          const std::string& thisMachine);

} // namespace qx::install
