#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace qx::net {

using Clock = std::chrono::steady_clock;

// Where a session reads the time its deadlines count from: the steady clock,
// or a simulation's clock in tests that must not sleep.
using NowSource = std::function<Clock::time_point()>;

// Why the byte stream failed. The session turns these into MySQL error numbers;
// this layer knows nothing of MySQL.
class TransportError {
public:
    // HostUnknown: the resolver found no address for the name. Stopped: the
    // session gave up the wait itself (the person stopped the program).
    enum class Kind { HostUnknown, ConnectFailed, Closed, TimedOut, Failed, Stopped };

    TransportError(Kind kind, int systemError, std::string reason = {}, std::string address = {},
                   std::string nameAddresses = {})
        : kind_(kind), systemError_(systemError), reason_(std::move(reason)),
          address_(std::move(address)), nameAddresses_(std::move(nameAddresses)) {}

    Kind kind() const noexcept { return kind_; }
    // The operating system's error number (errno, a Winsock code on Windows, or
    // the resolver's status); 0 if none.
    int systemError() const noexcept { return systemError_; }
    // The system's words for it, where the number alone says little (the resolver's).
    const std::string& reason() const noexcept { return reason_; }
    // The numeric address a connect went to, once the name was resolved.
    const std::string& address() const noexcept { return address_; }
    // Every address the name resolved to, in the resolver's order, when there
    // were several; empty otherwise.
    const std::string& nameAddresses() const noexcept { return nameAddresses_; }

private:
    Kind kind_;
    int systemError_;
    std::string reason_;
    std::string address_;
    std::string nameAddresses_;
};

// A connected byte stream. Every call either completes or throws TransportError.
class Transport {
public:
    virtual ~Transport() = default;

    // Writes every byte before the deadline.
    virtual void writeAll(std::span<const std::uint8_t> bytes, Clock::time_point deadline) = 0;

    // Whether writeSome may stop part way: a write that waits on a stream
    // the other end does not drain can then be watched in steps. One that
    // cannot (a TLS layer) writes everything before its deadline.
    virtual bool writesInPart() const { return false; }
    // Writes what the stream takes before the deadline, at least one byte,
    // and returns how many; throws TimedOut when it took none.
    virtual std::size_t writeSome(std::span<const std::uint8_t> bytes, Clock::time_point deadline) {
        writeAll(bytes, deadline);
        return bytes.size();
    }

    // Waits until the deadline for at least one byte and returns how many were
    // placed at the start of the buffer (never 0: an orderly close throws Closed).
    virtual std::size_t readSome(std::span<std::uint8_t> buffer, Clock::time_point deadline) = 0;

    // The numeric address of the other end, for messages; empty if unknown.
    const std::string& peerAddress() const { return peerAddress_; }
    void setPeerAddress(std::string address) { peerAddress_ = std::move(address); }

    // Every address the host name resolved to, when there were several.
    const std::string& nameAddresses() const { return nameAddresses_; }
    void setNameAddresses(std::string addresses) { nameAddresses_ = std::move(addresses); }

private:
    std::string peerAddress_;
    std::string nameAddresses_;
};

// Opens a transport to host:port, connecting before the deadline.
using TransportFactory = std::function<std::unique_ptr<Transport>(
    const std::string& host, std::uint16_t port, Clock::time_point deadline)>;

} // namespace qx::net
