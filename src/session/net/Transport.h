#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace qx::net {

using Clock = std::chrono::steady_clock;

// Why the byte stream failed. The session turns these into MySQL error numbers;
// this layer knows nothing of MySQL.
class TransportError {
public:
    enum class Kind { ConnectFailed, Closed, TimedOut, Failed };

    // The kind names the failure where it is thrown; the session maps every
    // kind alike, by the operation that failed, so it is not kept.
    TransportError(Kind /*kind*/, int systemError) : systemError_(systemError) {}

    // The operating system's error number (errno, or a Winsock code on Windows); 0 if none.
    int systemError() const noexcept { return systemError_; }

private:
    int systemError_;
};

// A connected byte stream. Every call either completes or throws TransportError.
class Transport {
public:
    virtual ~Transport() = default;

    // Writes every byte before the deadline.
    virtual void writeAll(std::span<const std::uint8_t> bytes, Clock::time_point deadline) = 0;

    // Waits until the deadline for at least one byte and returns how many were
    // placed at the start of the buffer (never 0: an orderly close throws Closed).
    virtual std::size_t readSome(std::span<std::uint8_t> buffer, Clock::time_point deadline) = 0;
};

// Opens a transport to host:port, connecting before the deadline.
using TransportFactory = std::function<std::unique_ptr<Transport>(
    const std::string& host, std::uint16_t port, Clock::time_point deadline)>;

} // namespace qx::net
