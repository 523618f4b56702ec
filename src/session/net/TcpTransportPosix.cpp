// The POSIX parts of a TCP connection: the socket calls and the transport
// that reads and writes with poll() against the deadline.
#include "Deadline.h"
#include "SocketPlatform.h"
#include "TcpTransport.h"

#include <array>
#include <cerrno>
#include <climits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace qx::net {
namespace {

// Waits for the events until the deadline; false on time-out.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    // A signal can interrupt poll(); the loop then waits again with the time left until the
    // deadline, not with the full time.
    while (true) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        if (ready > 0) {
            // Errors and hang-ups also count as ready, whatever events were asked for. The
            // caller's next socket call brings out the actual error.
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            throw TransportError(TransportError::Kind::Failed, errno);
        }
        // A poll that ends without an event is a time-out only once the clock has reached the
        // deadline.
        if (ready == 0 && Clock::now() >= deadline) {
            return false;
        }
    }
}

// Tries the socket call first and waits only when it cannot proceed, so bytes that have already
// arrived are delivered even when the deadline is past.
class PosixTcpTransport final : public Transport {
public:
    explicit PosixTcpTransport(platform::OwnedSocket socket) : socket_(std::move(socket)) {}

    void writeAll(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override {
        // The deadline covers the whole span, not each part. If send takes 6 of 10 bytes, the next
        // round offers the remaining 4; an empty span returns without a call.
        while (!bytes.empty()) {
            bytes = bytes.subspan(writeSome(bytes, deadline));
        }
    }

    bool writesInPart() const override { return true; }

    std::size_t writeSome(std::span<const std::uint8_t> bytes,
                          Clock::time_point deadline) override {
        while (true) {
            // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise
            // SIGPIPE, which ends the process by default; with it the call fails with EPIPE.
            const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                return static_cast<std::size_t>(sent);
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                throw TransportError(TransportError::Kind::Failed, errno);
            }
            if (!waitFor(socket_.get(), POLLOUT, deadline)) {
                throw TransportError(TransportError::Kind::TimedOut, ETIMEDOUT);
            }
        }
    }

    std::size_t readSome(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
        while (true) {
            const ssize_t received = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
            if (received > 0) {
                return static_cast<std::size_t>(received);
            }
            // Zero is taken as the peer's end of stream, so the buffer must have room for at least
            // one byte.
            if (received == 0) {
                throw TransportError(TransportError::Kind::Closed, 0);
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                throw TransportError(TransportError::Kind::Failed, errno);
            }
            if (!waitFor(socket_.get(), POLLIN, deadline)) {
                throw TransportError(TransportError::Kind::TimedOut, ETIMEDOUT);
            }
        }
    }

private:
    platform::OwnedSocket socket_;
};

} // namespace

namespace platform {

Library::Library() = default;
Library::~Library() = default;

OwnedSocket::~OwnedSocket() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

// The -1 left behind tells the destructor there is nothing to close. The move constructor relies
// on this, so that just one object closes the descriptor.
Socket OwnedSocket::release() {
    const Socket socket = socket_;
    socket_ = -1;
    return socket;
}

OwnedSocket openNonBlocking(int family) {
    // Setting both flags in the call itself leaves no moment in which a child program could
    // inherit the descriptor. Non-blocking mode is what makes connect return EINPROGRESS instead
    // of waiting.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        throw TransportError(TransportError::Kind::ConnectFailed, errno);
    }
    return OwnedSocket(fd);
}

int lastError() {
    return errno;
}

bool connectPending(int error) {
    return error == EINPROGRESS;
}

int keepAliveSoon(Socket socket) {
    // With these values a silent path fails after about 10 + 3 x 5 = 25 seconds.
    for (const auto& [option, value] : {std::pair{TCP_KEEPIDLE, kKeepAliveIdleSeconds},
                                        std::pair{TCP_KEEPINTVL, kKeepAliveIntervalSeconds},
                                        std::pair{TCP_KEEPCNT, kKeepAliveProbes}}) {
        if (::setsockopt(socket, IPPROTO_TCP, option, &value, sizeof value) != 0) {
            return errno;
        }
    }
    return 0;
}

int timedOutError() {
    return ETIMEDOUT;
}

bool waitWritable(Socket socket, Clock::time_point deadline) {
    return waitFor(socket, POLLOUT, deadline);
}

int resolverError(int status) {
    // EAI_SYSTEM only says that the reason is in errno, so this has to run before another call
    // changes errno.
    return status == EAI_SYSTEM ? errno : status;
}

std::string resolverReason(int status) {
    return ::gai_strerror(status);
}

std::unique_ptr<Transport> makeTransport(OwnedSocket socket) {
    return std::make_unique<PosixTcpTransport>(std::move(socket));
}

} // namespace platform

std::string localHostName() {
    std::array<char, HOST_NAME_MAX + 1> name{};
    // The last byte is held back and stays zero, so the name is terminated even if it was cut
    // short.
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return "localhost";
    }
    return name.data();
}

} // namespace qx::net
