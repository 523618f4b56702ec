#pragma once

#include "net/TcpTransport.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace qx {

// TLS as the mariadb client's options name it. Off unless the settings ask.
struct TlsSettings {
    bool Enabled = false;                 // ssl
    std::filesystem::path Ca;             // ssl-ca: verify the server's chain against these roots
    std::filesystem::path CaPath;         // ssl-capath
    std::filesystem::path Certificate;    // ssl-cert: for accounts that REQUIRE X509
    std::filesystem::path Key;            // ssl-key
    bool VerifyServerCertificate = false; // ssl-verify-server-cert: also the name or address
};

// Everything a session needs to open, with the values the installer ships
// with. This is the one place the defaults are stated.
struct ConnectionSettings {
    std::string Server;        // empty: this machine's host name
    std::uint16_t Port = 3308; // not the MySQL default 3306
    // Set by the settings reader when no port line named the port: failures
    // then say so, since the mariadb client would use 3306.
    bool PortIsDefault = false;
    std::string Database = "velmora";
    std::string Username = "root";
    // Username and Database are UTF-8 and the login announces utf8mb4: set
    // when a name cannot be latin1. The session goes back to latin1 before the
    // script, so what the script stores does not change.
    bool UnicodeNames = false;
    std::string Password;       // never built in: the deployment supplies it
    int ConnectionTimeout = 15; // seconds for connect, greeting and login together
    TlsSettings Tls;
    // caching_sha2_password's full login without TLS: the server's RSA key
    // from this file, or fetched from the server when allowed.
    std::filesystem::path ServerPublicKeyPath;
    bool GetServerPublicKey = false;
    // The local socket the mariadb client would connect through with the same
    // settings; empty when it would use TCP. The program itself always uses
    // TCP, and where this is set it makes sure that it reached the server
    // behind this socket.
    std::string LocalSocket;
};

// The host the settings mean: an empty Server is this machine's host name.
inline std::string serverHost(const ConnectionSettings& settings) {
    return settings.Server.empty() ? net::localHostName() : settings.Server;
}

} // namespace qx
