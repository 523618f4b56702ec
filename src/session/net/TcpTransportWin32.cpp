// The Winsock parts of a TCP connection: the socket calls and the transport
// that reads and writes with select() against the deadline.
#include "Deadline.h"
#include "SocketPlatform.h"
#include "TcpTransport.h"

#include <algorithm>
#include <array>
#include <climits>
#include <mstcpip.h>

namespace qx::net {
namespace {

enum class Wait { Read, Write };

// Waits until the socket is ready or the deadline passes; false on time-out.
bool waitFor(SOCKET socket, Wait wait, Clock::time_point deadline) {
    // select() overwrites the sets with its results, so they are rebuilt on each round, and the
    // timeout is worked out again from the deadline.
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
        // Splits the time into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
        timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
        // Winsock ignores the first argument, which POSIX systems use for the highest descriptor
        // plus one.
        const int ready = ::select(0, &readable, &writable, &failed, &timeout);
        // A socket in the exception set counts as ready too. The caller learns of the failure from
        // its next socket call, or in connectTcp from SO_ERROR.
        if (ready > 0) {
            return true;
        }
        if (ready == SOCKET_ERROR) {
            throw TransportError(TransportError::Kind::Failed, ::WSAGetLastError());
        }
        // A wait that ends a little early goes round again instead of being reported as a
        // time-out.
        if (Clock::now() >= deadline) {
            return false;
        }
    }
}

class WinsockTcpTransport final : public Transport {
public:
    // The transport holds its own use of Winsock, because the Library inside connectTcp ends when
    // that function returns, while this socket lives on.
    explicit WinsockTcpTransport(platform::OwnedSocket socket) : socket_(std::move(socket)) {}

    void writeAll(std::span<const std::uint8_t> bytes, Clock::time_point deadline) override {
        // Each round drops what was sent, and all rounds share one deadline.
        while (!bytes.empty()) {
            bytes = bytes.subspan(writeSome(bytes, deadline));
        }
    }

    bool writesInPart() const override { return true; }

    std::size_t writeSome(std::span<const std::uint8_t> bytes,
                          Clock::time_point deadline) override {
        // Winsock takes lengths as int, so a larger span is offered in part. Of 3,000,000,000
        // bytes the first call offers 2,147,483,647, and writeAll comes back for the rest.
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
        while (true) {
            const int sent =
                ::send(socket_.get(), reinterpret_cast<const char*>(bytes.data()), chunk, 0);
            if (sent > 0) {
                return static_cast<std::size_t>(sent);
            }
            // Fetched before anything else is called, since a later Winsock call may replace it.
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
        // Capping the length loses nothing: the caller is told how many bytes came and can read
        // again.
        const int chunk = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
        while (true) {
            const int received =
                ::recv(socket_.get(), reinterpret_cast<char*>(buffer.data()), chunk, 0);
            if (received > 0) {
                return static_cast<std::size_t>(received);
            }
            // The peer has ended its stream. This reading of zero needs a buffer that is not
            // empty.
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
    // Declared first: Winsock stays up until the socket is closed.
    platform::Library winsock_;
    platform::OwnedSocket socket_;
};

} // namespace

namespace platform {

Library::Library() {
    WSADATA data;
    const int status = ::WSAStartup(MAKEWORD(2, 2), &data);
    // WSAStartup returns its error directly, as WSAGetLastError cannot be relied on before Winsock
    // is up. Throwing here also means the destructor does not run, so no WSACleanup is made
    // without a matching start.
    if (status != 0) {
        throw TransportError(TransportError::Kind::ConnectFailed, status);
    }
}

Library::~Library() {
    ::WSACleanup();
}

OwnedSocket::~OwnedSocket() {
    if (socket_ != INVALID_SOCKET) {
        ::closesocket(socket_);
    }
}

// Leaves INVALID_SOCKET behind, so the destructor of a moved-from object closes nothing.
Socket OwnedSocket::release() {
    const Socket socket = socket_;
    socket_ = INVALID_SOCKET;
    return socket;
}

OwnedSocket openNonBlocking(int family) {
    // Owned from the start, so if ioctlsocket fails below, the exception closes the socket on its
    // way out. The error number is read before that happens.
    OwnedSocket socket(::socket(family, SOCK_STREAM, IPPROTO_TCP));
    if (socket.get() == INVALID_SOCKET) {
        throw TransportError(TransportError::Kind::ConnectFailed, ::WSAGetLastError());
    }
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0) {
        throw TransportError(TransportError::Kind::ConnectFailed, ::WSAGetLastError());
    }
    return socket;
}

int lastError() {
    return ::WSAGetLastError();
}

bool connectPending(int error) {
    // Winsock reports a non-blocking connect under way as WSAEWOULDBLOCK, where POSIX uses
    // EINPROGRESS.
    return error == WSAEWOULDBLOCK;
}

int keepAliveSoon(Socket socket) {
    // Windows takes the idle time and interval here; the count of probes is
    // the system's (10 since Vista).
    tcp_keepalive values{};
    values.onoff = 1;
    // Both times are in milliseconds: 10 s becomes 10000 and 5 s becomes 5000. With ten probes, a
    // silent path fails after about 10 + 10 x 5 = 60 seconds.
    values.keepalivetime = kKeepAliveIdleSeconds * 1000;
    values.keepaliveinterval = kKeepAliveIntervalSeconds * 1000;
    DWORD returned = 0;
    if (::WSAIoctl(socket, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                   nullptr, nullptr) != 0) {
        return ::WSAGetLastError();
    }
    return 0;
}

int timedOutError() {
    return WSAETIMEDOUT;
}

bool waitWritable(Socket socket, Clock::time_point deadline) {
    // True means only that the connect has ended, well or badly; connectTcp then asks SO_ERROR
    // which it was.
    return waitFor(socket, Wait::Write, deadline);
}

int resolverError(int status) {
    // On Windows getaddrinfo returns Winsock error numbers, so no second lookup is needed as it is
    // for EAI_SYSTEM on POSIX.
    return status;
}

std::string resolverReason(int status) {
    // gai_strerror is not thread-safe on Windows; the system's message is.
    std::array<char, 256> text{};
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(status), 0, text.data(), static_cast<DWORD>(text.size()), nullptr);
    // FormatMessageA returns 0 when it fails, which makes the reason empty.
    std::string reason(text.data(), length);
    // System messages usually end in a full stop and a line break; both are cut so the words fit
    // inside a longer message.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason;
}

std::unique_ptr<Transport> makeTransport(OwnedSocket socket) {
    return std::make_unique<WinsockTcpTransport>(std::move(socket));
}

} // namespace platform

std::string localHostName() {
    try {
        // gethostname works only while Winsock is up, and the caller may have no connection open
        // yet. If the start fails, the exception is caught below and the name falls back to
        // localhost.
        const platform::Library winsock;
        std::array<char, 256> name{};
        if (::gethostname(name.data(), static_cast<int>(name.size() - 1)) == 0) {
            return name.data();
        }
    } catch (const TransportError&) {
    }
    return "localhost";
}

} // namespace qx::net
