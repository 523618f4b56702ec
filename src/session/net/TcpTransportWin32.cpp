#include "Deadline.h"
#include "TcpTransport.h"

#include <array>
#include <climits>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace qx::net {
namespace {

// Winsock counts its users; each transport holds one reference for its lifetime.
class WinsockLibrary {
public:
    WinsockLibrary() {
        WSADATA data;
        const int status = ::WSAStartup(MAKEWORD(2, 2), &data);
        if (status != 0) {
            throw TransportError(TransportError::Kind::ConnectFailed, status);
        }
    }
    ~WinsockLibrary() { ::WSACleanup(); }
    WinsockLibrary(const WinsockLibrary&) = delete;
    WinsockLibrary& operator=(const WinsockLibrary&) = delete;
};

class SocketHandle {
public:
    explicit SocketHandle(SOCKET socket) : socket_(socket) {}
    ~SocketHandle() {
        if (socket_ != INVALID_SOCKET) {
            ::closesocket(socket_);
        }
    }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;

    SOCKET get() const { return socket_; }

private:
    SOCKET socket_;
};

enum class Wait { Read, Write, Connect };

// Waits until the socket is ready or the deadline passes; false on time-out.
bool waitFor(SOCKET socket, Wait wait, Clock::time_point deadline) {
    while (true) {
        fd_set readable;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        if (wait == Wait::Read) {
            FD_SET(socket, &readable);
        } else {
            FD_SET(socket, &writable);
        }
        // A failed connect is reported in the exception set on Windows.
        FD_SET(socket, &failed);
        const int milliseconds = millisecondsUntil(deadline);
        timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
        const int ready = ::select(0, &readable, &writable, &failed, &timeout);
        if (ready > 0) {
            return true;
        }
        if (ready == SOCKET_ERROR) {
            throw TransportError(TransportError::Kind::Failed, ::WSAGetLastError());
        }
        if (Clock::now() >= deadline) {
            return false;
        }
    }
}

class WinsockTcpTransport final : public Transport {
public:
    explicit WinsockTcpTransport(SOCKET socket) : socket_(socket) {}

    void writeAll(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override {
        while (!bytes.empty()) {
            const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
            const int sent =
                ::send(socket_.get(), reinterpret_cast<const char*>(bytes.data()), chunk, 0);
            if (sent > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(sent));
                continue;
            }
            const int error = ::WSAGetLastError();
            if (error != WSAEWOULDBLOCK) {
                throw TransportError(TransportError::Kind::Failed, error);
            }
            if (!waitFor(socket_.get(), Wait::Write, deadline)) {
                throw TransportError(TransportError::Kind::TimedOut, WSAETIMEDOUT);
            }
        }
    }

    std::size_t readSome(std::span<std::uint8_t> buffer, Clock::time_point deadline) override {
        const int chunk = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
        while (true) {
            const int received =
                ::recv(socket_.get(), reinterpret_cast<char*>(buffer.data()), chunk, 0);
            if (received > 0) {
                return static_cast<std::size_t>(received);
            }
            if (received == 0) {
                throw TransportError(TransportError::Kind::Closed, 0);
            }
            const int error = ::WSAGetLastError();
            if (error != WSAEWOULDBLOCK) {
                throw TransportError(TransportError::Kind::Failed, error);
            }
            if (!waitFor(socket_.get(), Wait::Read, deadline)) {
                throw TransportError(TransportError::Kind::TimedOut, WSAETIMEDOUT);
            }
        }
    }

private:
    WinsockLibrary winsock_;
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
        connectFailed(status);
    }
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return address;
}

void enable(SOCKET socket, int level, int option) {
    const BOOL on = TRUE;
    if (::setsockopt(socket, level, option, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        connectFailed(::WSAGetLastError());
    }
}

} // namespace

std::unique_ptr<Transport> connectTcp(const std::string& host, std::uint16_t port,
                                      Clock::time_point deadline) {
    WinsockLibrary winsock;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr = resolveIpv4(host);

    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        connectFailed(::WSAGetLastError());
    }
    auto transport = std::make_unique<WinsockTcpTransport>(socket);
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        connectFailed(::WSAGetLastError());
    }
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = ::WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            connectFailed(error);
        }
        if (!waitFor(socket, Wait::Connect, deadline)) {
            connectFailed(WSAETIMEDOUT);
        }
        int socketError = 0;
        int length = sizeof socketError;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socketError),
                         &length) != 0) {
            connectFailed(::WSAGetLastError());
        }
        if (socketError != 0) {
            connectFailed(socketError);
        }
    }
    enable(socket, IPPROTO_TCP, TCP_NODELAY);
    enable(socket, SOL_SOCKET, SO_KEEPALIVE);
    return transport;
}

std::string localHostName() {
    try {
        WinsockLibrary winsock;
        std::array<char, 256> name{};
        if (::gethostname(name.data(), static_cast<int>(name.size() - 1)) == 0) {
            return name.data();
        }
    } catch (const TransportError&) {
    }
    return "localhost";
}

} // namespace qx::net
