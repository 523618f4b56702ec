#pragma once

#include "EMyError.h"
#include "net/Transport.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qx {

// What an open that failed knows about where it went, for the lines below the
// error's own text.
struct ConnectAttempt {
    std::string Host;
    std::uint16_t Port = 0;
    bool PortIsDefault = false;         // no port line in the settings: the built-in port
    std::string Address;                // the resolved address, when the name resolved
    std::string NameAddresses;          // all the name's addresses, when it has several
    std::string LocalSocket;            // where the mariadb client would go with the same settings
    std::string FirstBytes;             // the first bytes the other end sent, up to a few dozen
    bool Greeted = false;               // a MySQL greeting, or a MySQL error in its place, was read
    bool TimedOutSilent = false;        // the wait for the greeting ran out with nothing received
    int TimeoutSeconds = 0;             // connect-timeout
    bool TlsWithoutCertificate = false; // TLS asked for, no ssl-cert named
};

// A failure to reach a MySQL server, a connection lost during the login, or a
// server's refusal of the login or the database, with lines saying where it
// tried (host, port, whether the port is the built-in one, the address, and
// all of the name's addresses when it has several) and, before a greeting,
// what answered there: a service that is not a MySQL server (its first bytes
// shown when they are printable text), or a listener that said nothing within
// connect-timeout. Where the same settings send the mariadb client to a local
// socket, a refused connection or a denied login says what only a socket
// allows. The first line stays the error's own.
EMyError withWhere(const EMyError& error, const ConnectAttempt& attempt);

// Passes a transport through and keeps the first bytes it reads in a string
// shared with the caller.
class FirstBytesRecorder : public net::Transport {
public:
    FirstBytesRecorder(std::unique_ptr<net::Transport> inner,
                       std::shared_ptr<std::string> firstBytes);

    void writeAll(std::span<const std::uint8_t> bytes, net::Clock::time_point deadline) override;
    bool writesInPart() const override { return inner_->writesInPart(); }
    std::size_t writeSome(std::span<const std::uint8_t> bytes,
                          net::Clock::time_point deadline) override {
        return inner_->writeSome(bytes, deadline);
    }
    std::size_t readSome(std::span<std::uint8_t> buffer, net::Clock::time_point deadline) override;

private:
    std::unique_ptr<net::Transport> inner_;
    std::shared_ptr<std::string> firstBytes_;
};

} // namespace qx
