#include "TMyConnection.h"

#include "PacketChannel.h"
#include "net/TcpTransport.h"
#include "protocol/Handshake.h"
#include "protocol/QueryAnswerReader.h"
#include "protocol/Scramble.h"

#include <chrono>

namespace {

using qx::net::Clock;
using qx::net::TransportError;

constexpr int kCommandWaitForeverSeconds = 31'536'000; // what a CommandTimeout of 0 means
constexpr std::uint8_t kComQuit = 0x01;
constexpr std::uint8_t kComQuery = 0x03;

Clock::time_point secondsFromNow(int seconds) {
    return Clock::now() + std::chrono::seconds(seconds);
}

EMyError connectError(const std::string& host, const TransportError& error) {
    const std::string code = " (" + std::to_string(error.systemError()) + ")";
    if (error.kind() == TransportError::Kind::HostUnknown) {
        // The client's text, then the resolver's own words on a line of their own.
        return EMyError(qx::errors::kUnknownHost,
                        "Unknown MySQL server host '" + host + "'" + code + "\n" + error.reason());
    }
    return EMyError(qx::errors::kConnectionError,
                    "Can't connect to MySQL server on '" + host + "'" + code);
}

EMyError lostConnection() {
    return EMyError(qx::errors::kServerLost, qx::errors::kServerLostText);
}

} // namespace

TMyConnection::TMyConnection() : TMyConnection(qx::net::connectTcp) {}

TMyConnection::TMyConnection(qx::net::TransportFactory transportFactory)
    : transportFactory_(std::move(transportFactory)) {}

TMyConnection::~TMyConnection() {
    closeQuietly();
}

bool TMyConnection::Connected() const {
    return channel_ != nullptr;
}

void TMyConnection::SetConnected(bool connected) {
    if (connected && !channel_) {
        open();
    } else if (!connected) {
        closeQuietly();
    }
}

void TMyConnection::open() {
    const qx::ConnectionSettings& settings = settings_;
    const std::string server = settings.Server.empty() ? qx::net::localHostName() : settings.Server;
    const Clock::time_point deadline = secondsFromNow(settings.ConnectionTimeout);
    std::unique_ptr<qx::net::Transport> transport;
    try {
        transport = transportFactory_(server, settings.Port, deadline);
    } catch (const TransportError& error) {
        throw connectError(server, error);
    }
    auto channel = std::make_unique<qx::PacketChannel>(std::move(transport));
    try {
        const auto greeting = qx::protocol::parseGreeting(channel->receive(deadline));
        channel->send(
            qx::protocol::buildHandshakeResponse(
                qx::protocol::clientCapabilities(greeting.capabilities, false), settings.Username,
                qx::protocol::nativePasswordScramble(greeting.challenge, settings.Password),
                settings.Database),
            deadline);
        if (qx::protocol::parseAuthAnswer(channel->receive(deadline)) ==
            qx::protocol::AuthOutcome::OldPasswordRequested) {
            channel->send(qx::protocol::oldPasswordScramble(greeting.challenge, settings.Password),
                          deadline);
            // The old method is asked for once; a second request is not an answer.
            if (qx::protocol::parseAuthAnswer(channel->receive(deadline)) !=
                qx::protocol::AuthOutcome::Accepted) {
                throw EMyError(qx::errors::kMalformedPacket, qx::errors::kMalformedPacketText);
            }
        }
    } catch (const TransportError&) {
        throw lostConnection();
    }
    channel_ = std::move(channel);
}

void TMyConnection::closeQuietly() noexcept {
    if (!channel_) {
        return;
    }
    auto channel = std::move(channel_);
    try {
        // Quit is not answered; a server that is already gone changes nothing.
        channel->beginCommand();
        const std::uint8_t quit[] = {kComQuit};
        channel->send(quit, secondsFromNow(1));
    } catch (...) {
    }
}

ResultSet TMyConnection::runStatement(std::span<const std::string_view> text, TMyAnswerMode mode,
                                      int commandTimeout) {
    if (!channel_) {
        throw EMyError(qx::errors::kServerGone, qx::errors::kServerGoneText);
    }
    const int waitSeconds = commandTimeout > 0 ? commandTimeout : kCommandWaitForeverSeconds;
    bool sent = false;
    try {
        const std::uint8_t command[] = {kComQuery};
        channel_->beginCommand();
        channel_->send(command, text, secondsFromNow(waitSeconds));
        sent = true;
        return readAnswers(mode, waitSeconds);
    } catch (const TransportError&) {
        const EMyError error = sent
                                   ? lostConnection()
                                   : EMyError(qx::errors::kServerGone, qx::errors::kServerGoneText);
        reopenAfterLoss();
        throw error;
    } catch (const EMyError& error) {
        if (qx::errors::meansLostConnection(error.ErrorCode())) {
            reopenAfterLoss();
        } else if (error.ErrorCode() == qx::errors::kMalformedPacket ||
                   error.ErrorCode() == qx::errors::kLocalInfileRefused) {
            // The exchange is out of step: even a quit command could be taken
            // for something else (file contents), so the socket just closes.
            channel_.reset();
        }
        throw;
    }
}

void TMyConnection::reopenAfterLoss() noexcept {
    closeQuietly();
    try {
        open();
    } catch (...) {
        // The caller raises the original error; the next attempt to connect
        // starts again from the transport.
    }
}

ResultSet TMyConnection::readAnswers(TMyAnswerMode mode, int waitSeconds) {
    qx::protocol::QueryAnswerReader reader(mode == TMyAnswerMode::RequireResultSet);
    while (reader.feed(channel_->receive(secondsFromNow(waitSeconds)))) {
    }
    if (mode == TMyAnswerMode::RequireResultSet && !reader.firstAnswerWasResultSet()) {
        throw EMyError(qx::errors::kClientUsage, "The query returned no result set");
    }
    return reader.takeResultSet();
}
