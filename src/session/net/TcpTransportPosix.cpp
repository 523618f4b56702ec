#include "Deadline.h"
#include "TcpTransport.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qx::net {
namespace {

class SocketHandle {
public:
    explicit SocketHandle(int fd) : fd_(fd) {}
    ~SocketHandle() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};

// Waits for the events until the deadline; false on time-out.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    while (true) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            throw TransportError(TransportError::Kind::Failed, errno);
        }
        if (ready == 0 && Clock::now() >= deadline) {
            return false;
        }
    }
}

class PosixTcpTransport final : public Transport {
public:
    explicit PosixTcpTransport(int fd) : socket_(fd) {}

    void writeAll(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(sent));
            } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                if (!waitFor(socket_.get(), POLLOUT, deadline)) {
                    throw TransportError(TransportError::Kind::TimedOut, ETIMEDOUT);
                }
            } else {
                throw TransportError(TransportError::Kind::Failed, errno);
            }
        }
    }

    std::size_t readSome(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
        while (true) {
            const ssize_t received = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
            if (received > 0) {
                return static_cast<std::size_t>(received);
            }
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
    SocketHandle socket_;
};

[[noreturn]] void connectFailed(int error) {
    throw TransportError(TransportError::Kind::ConnectFailed, error);
}

in_addr resolveIpv4(const std::string& host) {
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1) {
        return address;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0 || found == nullptr) {
        connectFailed(status == EAI_SYSTEM ? errno : status);
    }
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return address;
}

void enable(int fd, int level, int option) {
    const int on = 1;
    if (::setsockopt(fd, level, option, &on, sizeof on) != 0) {
        connectFailed(errno);
    }
}

} // namespace

std::unique_ptr<Transport> connectTcp(const std::string& host, std::uint16_t port,
                                      Clock::time_point deadline) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr = resolveIpv4(host);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        connectFailed(errno);
    }
    auto transport = std::make_unique<PosixTcpTransport>(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            connectFailed(errno);
        }
        if (!waitFor(fd, POLLOUT, deadline)) {
            connectFailed(ETIMEDOUT);
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            connectFailed(errno);
        }
        if (error != 0) {
            connectFailed(error);
        }
    }
    enable(fd, IPPROTO_TCP, TCP_NODELAY);
    enable(fd, SOL_SOCKET, SO_KEEPALIVE);
    return transport;
}

std::string localHostName() {
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return "localhost";
    }
    return name.data();
}

} // namespace qx::net
