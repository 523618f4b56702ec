#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qx {

// The socket path the Debian mariadb client uses when the settings name none.
inline constexpr const char* kClientBuiltInSocket = "/run/mysqld/mysqld.sock";

// The transport lines of a settings file, as written (nullopt: no such line).
struct TransportLines {
    std::optional<std::string> Host;
    std::optional<std::string> Socket;
    std::optional<std::string> Protocol; // already checked: TCP, SOCKET, PIPE or MEMORY
};

// The local socket the mariadb client on Linux would connect through with
// these lines, or empty when it would use TCP. The client takes the socket for
// host=localhost, and for no host at all, unless protocol=TCP; protocol=SOCKET
// takes it whatever the host. With no socket line the built-in path counts only
// when a socket exists there (without one the client cannot connect at all,
// and this program's TCP default stands).
std::string clientLocalSocket(const TransportLines& lines,
                              const std::filesystem::path& builtInSocket);

} // namespace qx
