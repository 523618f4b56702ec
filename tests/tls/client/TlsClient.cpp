// The TLS tests' client: opens one session with the settings given as
// key=value arguments (the [client] option names), then prints what the
// server says about the link. Built for Linux and for Windows, so the same
// cases run against the OpenSSL and the SChannel layer.
//
//   qx_tls_client host=127.0.0.1 port=3422 user=root password=... ssl-ca=ca.pem
//
// Prints "cipher=<Ssl_cipher>" and "user=<current_user()>" and exits 0, or
// prints "error <number>: <message>" and exits 1; 2 for bad arguments. With
// roundtrip=N it also sends a statement holding N bytes of text, reads them
// back as a row and prints "roundtrip=same" or "roundtrip=different".
#include "TMyConnection.h"
#include "TMyQuery.h"

#include <iostream>
#include <string>

namespace {

bool flag(const std::string& value) {
    return value == "1" || value == "ON" || value == "on" || value == "TRUE" || value == "true";
}

bool apply(qx::ConnectionSettings& settings, std::size_t& roundtrip, const std::string& key,
           const std::string& value) {
    if (key == "roundtrip") {
        roundtrip = std::stoul(value);
    } else if (key == "host") {
        settings.Server = value;
    } else if (key == "port") {
        settings.Port = static_cast<std::uint16_t>(std::stoi(value));
    } else if (key == "user") {
        settings.Username = value;
    } else if (key == "password") {
        settings.Password = value;
    } else if (key == "database") {
        settings.Database = value;
    } else if (key == "connect-timeout") {
        settings.ConnectionTimeout = std::stoi(value);
    } else if (key == "ssl") {
        settings.Tls.Enabled = flag(value);
    } else if (key == "ssl-ca" || key == "ssl-capath" || key == "ssl-cert" || key == "ssl-key") {
        // As the settings reader does: naming a file switches TLS on.
        settings.Tls.Enabled = true;
        (key == "ssl-ca"       ? settings.Tls.Ca
         : key == "ssl-capath" ? settings.Tls.CaPath
         : key == "ssl-cert"   ? settings.Tls.Certificate
                               : settings.Tls.Key) = value;
    } else if (key == "ssl-verify-server-cert") {
        settings.Tls.VerifyServerCertificate = flag(value);
    } else {
        return false;
    }
    return true;
}

std::string firstValue(TMyConnection& connection, const std::string& sql, std::size_t column) {
    TMyQuery query;
    query.Connection = &connection;
    query.SQL = {sql};
    query.Open();
    const auto value = query.Rows().rowCount() > 0 ? query.Rows().value(0, column) : std::nullopt;
    return value ? std::string(*value) : "";
}

} // namespace

int main(int argc, char** argv) {
    qx::ConnectionSettings settings;
    std::size_t roundtrip = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto equals = argument.find('=');
        if (equals == std::string::npos ||
            !apply(settings, roundtrip, argument.substr(0, equals), argument.substr(equals + 1))) {
            std::cerr << "unknown argument: " << argument << "\n";
            return 2;
        }
    }
    try {
        TMyConnection connection;
        connection.Configure(settings);
        connection.SetConnected(true);
        std::cout << "cipher=" << firstValue(connection, "SHOW STATUS LIKE 'Ssl_cipher'", 1)
                  << "\nuser=" << firstValue(connection, "SELECT CURRENT_USER()", 0) << "\n";
        if (roundtrip > 0) {
            std::string text(roundtrip, 'a');
            for (std::size_t i = 0; i < roundtrip; ++i) {
                text[i] = static_cast<char>('a' + (i * 7919) % 26);
            }
            const bool same = firstValue(connection, "SELECT '" + text + "'", 0) == text;
            std::cout << "roundtrip=" << (same ? "same" : "different") << "\n";
        }
        return 0;
    } catch (const EMyError& error) {
        std::cout << "error " << error.ErrorCode() << ": " << error.what() << "\n";
        return 1;
    }
}
