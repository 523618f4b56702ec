// The connect sequence, the same on every system: resolve, pick the address,
// connect without blocking past the deadline, then switch on no-delay and
// keep-alive. The system parts are in SocketPlatform.h.
#include "AddressChoice.h"
#include "SocketPlatform.h"
#include "TcpTransport.h"

#include <algorithm>
#include <vector>

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

namespace qx::net {
namespace {

// How often a connect that waits asks whether to go on.
constexpr std::chrono::milliseconds kStep{250};

// Where the connect went: the address chosen, and all the name's addresses
// when it has several, so a failure can show what the choice left out.
struct Destination {
    std::string address;
    std::string nameAddresses;
};

[[noreturn]] void connectFailed(int error, const Destination& destination) {
    throw TransportError(TransportError::Kind::ConnectFailed, error, {}, destination.address,
                         destination.nameAddresses);
}

// The address as digits (IPv4 dotted, IPv6 in its short form), for messages.
std::string numericAddress(const addrinfo& address) {
    char text[NI_MAXHOST] = {};
    if (::getnameinfo(address.ai_addr, static_cast<socklen_t>(address.ai_addrlen), text,
                      sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
        return {};
    }
    return text;
}

// The resolver's answers, freed with the object.
class Answers {
public:
    Answers(const std::string& host, std::uint16_t port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        // A numeric address, IPv4 or IPv6, is taken as it is without a lookup.
        const std::string service = std::to_string(port);
        const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &answers_);
        if (status != 0) {
            throw TransportError(TransportError::Kind::HostUnknown, platform::resolverError(status),
                                 platform::resolverReason(status));
        }
    }
    ~Answers() { ::freeaddrinfo(answers_); }
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;

    const addrinfo* chosen() const {
        const addrinfo* address = chooseAddress(answers_);
        if (address == nullptr) {
            throw TransportError(TransportError::Kind::HostUnknown, 0,
                                 "the name has no IPv4 or IPv6 address");
        }
        return address;
    }

    // Every distinct address of the answers, in their order, joined for a
    // message; empty when there is only one.
    std::string allWhenSeveral() const {
        std::vector<std::string> seen;
        for (const addrinfo* answer = answers_; answer != nullptr; answer = answer->ai_next) {
            const std::string text = numericAddress(*answer);
            if (!text.empty() && std::find(seen.begin(), seen.end(), text) == seen.end()) {
                seen.push_back(text);
            }
        }
        std::string joined;
        for (const std::string& text : seen) {
            joined += (joined.empty() ? "" : ", ") + text;
        }
        return seen.size() > 1 ? joined : std::string();
    }

private:
    addrinfo* answers_ = nullptr;
};

void enable(platform::Socket socket, int level, int option, const Destination& destination) {
    const int on = 1;
    if (::setsockopt(socket, level, option, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        connectFailed(platform::lastError(), destination);
    }
}

} // namespace

std::unique_ptr<Transport> connectTcp(const std::string& host, std::uint16_t port,
                                      Clock::time_point deadline) {
    return connectTcp(host, port, deadline, [] { return true; });
}

std::unique_ptr<Transport> connectTcp(const std::string& host, std::uint16_t port,
                                      Clock::time_point deadline,
                                      const std::function<bool()>& keepWaiting) {
    const platform::Library library;
    const Answers answers(host, port);
    const addrinfo* address = answers.chosen();
    const Destination destination{numericAddress(*address), answers.allWhenSeveral()};
    platform::OwnedSocket socket = platform::openNonBlocking(address->ai_family);
    if (::connect(socket.get(), address->ai_addr, static_cast<socklen_t>(address->ai_addrlen)) !=
        0) {
        const int error = platform::lastError();
        if (!platform::connectPending(error)) {
            connectFailed(error, destination);
        }
        while (true) {
            if (!keepWaiting()) {
                throw TransportError(TransportError::Kind::Stopped, 0, {}, destination.address,
                                     destination.nameAddresses);
            }
            if (platform::waitWritable(socket.get(), std::min(deadline, Clock::now() + kStep))) {
                break;
            }
            if (Clock::now() >= deadline) {
                connectFailed(platform::timedOutError(), destination);
            }
        }
        int socketError = 0;
        socklen_t length = sizeof socketError;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socketError),
                         &length) != 0) {
            connectFailed(platform::lastError(), destination);
        }
        if (socketError != 0) {
            connectFailed(socketError, destination);
        }
    }
    enable(socket.get(), IPPROTO_TCP, TCP_NODELAY, destination);
    enable(socket.get(), SOL_SOCKET, SO_KEEPALIVE, destination);
    if (const int error = platform::keepAliveSoon(socket.get()); error != 0) {
        connectFailed(error, destination);
    }
    auto transport = platform::makeTransport(std::move(socket));
    transport->setPeerAddress(destination.address);
    transport->setNameAddresses(destination.nameAddresses);
    return transport;
}

} // namespace qx::net
