#include "EMyError.h"
#include "PacketChannel.h"
#include "TMyConnection.h"
#include "WaitWatch.h"
#include "net/AddressChoice.h"
#include "net/TcpTransport.h"

#include <arpa/inet.h>
#include <array>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using qx::net::TransportError;

// A resolver answer list built by hand: one entry per family, in order.
struct Answers {
    explicit Answers(std::initializer_list<int> families) : entries(families.size()) {
        std::size_t i = 0;
        for (const int family : families) {
            entries[i].ai_family = family;
            entries[i].ai_next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
            ++i;
        }
    }
    const addrinfo* first() const { return entries.empty() ? nullptr : &entries[0]; }
    std::vector<addrinfo> entries;
};

TEST(AddressChoice, FirstIpv4ElseFirstIpv6) {
    struct Case {
        Answers answers;
        int chosen; // index, or -1 for none
    };
    const Case cases[] = {
        {Answers{AF_INET6, AF_INET, AF_INET}, 1},
        {Answers{AF_INET, AF_INET6}, 0},
        {Answers{AF_INET6, AF_INET6}, 0},
        {Answers{AF_UNIX, AF_INET6}, 1},
        {Answers{AF_UNIX}, -1},
        {Answers{}, -1},
    };
    for (const auto& c : cases) {
        const addrinfo* chosen = qx::net::chooseAddress(c.answers.first());
        const int index = chosen == nullptr ? -1 : static_cast<int>(chosen - c.answers.first());
        EXPECT_EQ(index, c.chosen);
    }
}

// A numeric IPv6 address is used as given: the resolver turns it into an
// IPv6 answer without a lookup, and that answer is the one chosen.
TEST(AddressChoice, ANumericIpv6AddressIsTakenAsGiven) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* answers = nullptr;
    ASSERT_EQ(::getaddrinfo("fe80::1:2", "3308", &hints, &answers), 0);
    const addrinfo* chosen = qx::net::chooseAddress(answers);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->ai_family, AF_INET6);
    std::array<char, INET6_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr,
                text.data(), text.size());
    EXPECT_STREQ(text.data(), "fe80::1:2");
    ::freeaddrinfo(answers);
}

TEST(UnknownHost, IsTheClientsError2005WithTheResolversReason) {
    TMyConnection connection([](const std::string&, std::uint16_t,
                                qx::net::Clock::time_point) -> std::unique_ptr<qx::net::Transport> {
        throw TransportError(TransportError::Kind::HostUnknown, -2, "Name or service not known");
    });
    qx::ConnectionSettings settings;
    settings.Server = "db.ward.invalid";
    settings.Password = "s3cr3t";
    connection.Configure(settings);
    try {
        connection.SetConnected(true);
        ADD_FAILURE() << "connected";
    } catch (const EMyError& error) {
        EXPECT_EQ(error.ErrorCode(), 2005);
        EXPECT_STREQ(error.what(),
                     "Unknown MySQL server host 'db.ward.invalid' (-2)\nName or service not known\n"
                     "Tried: host db.ward.invalid, port 3308.");
    }
}

// The real resolver, in a network namespace of its own that has no way out:
// the name cannot resolve and no query leaves this machine.
TEST(UnknownHost, TheResolversFailureIsHostUnknown) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        std::string report = "no namespace";
        if (::unshare(CLONE_NEWNET) == 0) {
            try {
                qx::net::connectTcp("db.ward.invalid", 3308,
                                    qx::net::Clock::now() + std::chrono::seconds(5));
                report = "connected";
            } catch (const TransportError& error) {
                report = error.kind() == TransportError::Kind::HostUnknown
                             ? "unknown host: " + error.reason()
                             : "other error " + std::to_string(error.systemError());
            }
        }
        [[maybe_unused]] const auto written = ::write(pipe[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string report;
    std::array<char, 256> buffer{};
    for (ssize_t n; (n = ::read(pipe[0], buffer.data(), buffer.size())) > 0;) {
        report.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    if (report == "no namespace") {
        GTEST_SKIP() << "no network namespace can be made here";
    }
    EXPECT_TRUE(report.starts_with("unknown host: ")) << report;
    EXPECT_GT(report.size(), std::string("unknown host: ").size()) << "the reason is missing";
}

// Keep-alive is what ends a wait on a path that went silent sooner than the
// answer limit: read back from the very socket the program connected.
TEST(Connect, KeepAliveIsOnWithItsTimesOnTheSocket) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto transport = qx::net::connectTcp("127.0.0.1", ntohs(address.sin_port),
                                               qx::net::Clock::now() + std::chrono::seconds(5));
    // The program's socket is the one of this process whose peer is the listener.
    int connected = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == address.sin_port) {
            connected = fd;
        }
    }
    ASSERT_GE(connected, 0) << "the program's socket was not found";
    const auto option = [connected](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        EXPECT_EQ(::getsockopt(connected, level, name, &value, &size), 0);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
    ::close(listener);
}

// A loopback listener that never accepts nor reads: what a path gone dark
// looks like from this side once its buffers are full.
class DarkListener {
public:
    DarkListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address_;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length);
    }
    ~DarkListener() {
        for (const int filler : fillers_) {
            ::close(filler);
        }
        ::close(listener_);
    }
    DarkListener(const DarkListener&) = delete;
    DarkListener& operator=(const DarkListener&) = delete;

    std::uint16_t port() const { return ntohs(address_.sin_port); }
    // Fills the listen queue, so the system drops the next connect's SYN.
    bool fill() {
        constexpr int kMostFillers = 8;
        for (int i = 0; i < kMostFillers; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers_.push_back(filler);
            ::connect(filler, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
            pollfd entry{filler, POLLOUT, 0};
            if (::poll(&entry, 1, 300) == 0) {
                return true; // this one hangs
            }
        }
        return false;
    }

private:
    int listener_ = -1;
    sockaddr_in address_{};
    std::vector<int> fillers_;
};

// Says stop once its time has come, as the window's close does.
class StopAt final : public qx::WaitWatch {
public:
    explicit StopAt(qx::net::Clock::time_point at) : at_(at) {}
    bool keepWaiting(qx::net::Clock::time_point) override { return qx::net::Clock::now() < at_; }

private:
    qx::net::Clock::time_point at_;
};

// A stop must end a connect or a write that waits on a dark path as soon as
// a read, not when the connect-timeout or the answer limit runs out.
TEST(Connect, AStopEndsAConnectAndAWriteThatWaitOnADarkPath) {
    using namespace std::chrono_literals;
    using qx::net::Clock;
    DarkListener dark;
    ASSERT_TRUE(dark.fill()) << "the listen queue never filled";
    {
        const auto started = Clock::now();
        try {
            qx::net::connectTcp("127.0.0.1", dark.port(), started + 20s,
                                [stop = started + 300ms] { return Clock::now() < stop; });
            FAIL() << "connected to a full queue";
        } catch (const TransportError& error) {
            EXPECT_EQ(error.kind(), TransportError::Kind::Stopped);
        }
        EXPECT_LT(Clock::now() - started, 2s);
    }
    // A write: a connection the listener took into its queue but never reads.
    DarkListener quiet;
    auto transport =
        qx::net::connectTcp("127.0.0.1", quiet.port(), Clock::now() + 5s, [] { return true; });
    qx::PacketChannel channel(std::move(transport));
    const auto started = Clock::now();
    StopAt watch(started + 300ms);
    channel.watchWaits(&watch);
    // Far more than the socket buffers of both ends hold.
    const std::string large(64U << 20, 'x');
    const std::string_view pieces[] = {large};
    const std::uint8_t command[] = {0x03};
    try {
        channel.send(command, pieces, started + 20s);
        FAIL() << "64 MiB went into a connection nobody reads";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::Stopped);
    }
    EXPECT_LT(Clock::now() - started, 2s);
}

} // namespace
