#pragma once

// The system parts of a TCP connection, one implementation per system
// (TcpTransportPosix.cpp, TcpTransportWin32.cpp); the connect sequence that
// uses them is written once in TcpConnect.cpp.

#include "Transport.h"

#include <memory>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace qx::net::platform {

// A dead path shows after about idle + probes x interval seconds of silence.
inline constexpr int kKeepAliveIdleSeconds = 10;
inline constexpr int kKeepAliveIntervalSeconds = 5;
inline constexpr int kKeepAliveProbes = 3;

#ifdef _WIN32
using Socket = SOCKET;
#else
using Socket = int;
#endif

// The socket library in use while this object lives (Winsock counts its
// users; POSIX needs nothing).
class Library {
public:
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// A socket this side owns; closed unless handed on to a transport.
class OwnedSocket {
public:
    explicit OwnedSocket(Socket socket) : socket_(socket) {}
    ~OwnedSocket();
    OwnedSocket(OwnedSocket&& other) noexcept : socket_(other.release()) {}
    OwnedSocket& operator=(OwnedSocket&&) = delete;
    OwnedSocket(const OwnedSocket&) = delete;

    Socket get() const { return socket_; }
    Socket release();

private:
    Socket socket_;
};

// A non-blocking stream socket of the address family.
OwnedSocket openNonBlocking(int family);
// The error of the last socket call.
int lastError();
// True for the error of a connect that goes on in the background.
bool connectPending(int error);
int timedOutError();
// Waits until the socket can be written (a connect ended); false on time-out.
bool waitWritable(Socket socket, Clock::time_point deadline);
// The resolver's error number and words for a getaddrinfo status.
int resolverError(int status);
std::string resolverReason(int status);
// Keep-alive probes after a short idle time: the system's defaults wait two
// hours before the first, and a path that went silent must show long before.
// Returns the socket error, 0 on success.
int keepAliveSoon(Socket socket);
// The transport that owns the connected socket from now on.
std::unique_ptr<Transport> makeTransport(OwnedSocket socket);

} // namespace qx::net::platform
