#include "TMyConnection.h"

#include "Catalogue.h"
#include "ConnectAttempt.h"
#include "FileNameText.h"
#include "LoginTls.h"
#include "PacketChannel.h"
#include "ServerText.h"
#include "TextEncoding.h"
#include "net/TcpTransport.h"
#include "protocol/Handshake.h"
#include "protocol/Login.h"
#include "protocol/QueryAnswerReader.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

namespace {

using qx::net::Clock;
using qx::net::TransportError;

constexpr int kCommandWaitForeverSeconds = 31'536'000; // what a CommandTimeout of 0 means
constexpr std::uint8_t kComQuit = 0x01;
constexpr std::uint8_t kComQuery = 0x03;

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

// The server's RSA public key from the file the settings name, read before
// anything is sent so a wrong path shows at once.
std::optional<std::string> readServerPublicKey(const std::filesystem::path& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw EMyError(qx::errors::kAuthPluginError,
                       qx::text::say(qx::text::Id::CannotReadPublicKey, {qx::pathText(path)}));
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

EMyError lostConnection() {
    return EMyError(qx::errors::kServerLost, qx::errors::kServerLostText);
}

// A path that went silent (a firewall that dropped its state, a VPN that went
// down) looks like a server that thinks for ever; only the answer limit ends
// the wait, and the person needs to know it was the network or the server.
EMyError silentServer(const EMyError& error, const qx::ConnectionSettings& settings,
                      int waitSeconds) {
    return error.WithAdvice(qx::text::say(
        qx::text::Id::ServerStoppedAnswering,
        {qx::serverHost(settings), std::to_string(settings.Port), std::to_string(waitSeconds)}));
}

// A connection closed while the program waited for an answer, after a wait
// long enough to be an idle cut: a balancer (haproxy's timeout server) or a
// firewall between cuts a connection that carries nothing for a while, and a
// statement waiting for a lock carries nothing. A server that ends at once is
// not meant.
EMyError cutWhileWaiting(const EMyError& error, Clock::duration waited, int answerLimit) {
    constexpr auto kIdleCutAfter = std::chrono::seconds(2);
    if (waited < kIdleCutAfter) {
        return error;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    return error.WithAdvice(
        qx::text::say(qx::text::Id::IdleCut, {std::to_string(seconds),
                                              std::to_string(answerLimit > 0 ? answerLimit : 0)}));
}

// A server error written in UTF-8 (the login announced utf8, or the server
// keeps its own UTF-8 character set whatever the login announced) in the form
// every server message takes in this program: GBK bytes and the server's
// \XXXX escapes, as a latin1 session receives them.
EMyError inSessionForm(const EMyError& error, bool mayBeUtf8) {
    const std::string_view message = error.Message();
    const bool ascii = std::all_of(message.begin(), message.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!mayBeUtf8 || ascii || !qx::errors::isServerError(error.ErrorCode()) ||
        !qx::isValidUtf8(message)) {
        return error;
    }
    return EMyError(error.ErrorCode(), qx::utf8ToServerText(message), error.Advice());
}

} // namespace

// The connect is watched as every other wait of the session: on a path that
// drops every packet it would wait out the whole connect-timeout.
TMyConnection::TMyConnection()
    : TMyConnection(
          [this](const std::string& host, std::uint16_t port, Clock::time_point deadline) {
              return qx::net::connectTcp(host, port, deadline, [this] {
                  return watch_ == nullptr || watch_->keepWaiting(now_());
              });
          }) {}

TMyConnection::TMyConnection(qx::net::TransportFactory transportFactory, qx::net::NowSource now)
    : transportFactory_(std::move(transportFactory)), now_(std::move(now)) {}

Clock::time_point TMyConnection::secondsFromNow(int seconds) const {
    return now_() + std::chrono::seconds(seconds);
}

TMyConnection::~TMyConnection() {
    closeQuietly();
}

void TMyConnection::WatchWaits(qx::WaitWatch* watch) {
    watch_ = watch;
    if (channel_) {
        channel_->watchWaits(watch);
    }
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
    const std::string server = qx::serverHost(settings);
    const auto serverPublicKey = readServerPublicKey(settings.ServerPublicKeyPath);
    const Clock::time_point deadline = secondsFromNow(settings.ConnectionTimeout);
    qx::ConnectAttempt attempt;
    attempt.Host = server;
    attempt.Port = settings.Port;
    attempt.PortIsDefault = settings.PortIsDefault;
    attempt.LocalSocket = settings.LocalSocket;
    attempt.TimeoutSeconds = settings.ConnectionTimeout;
    attempt.TlsWithoutCertificate = settings.Tls.Enabled && settings.Tls.Certificate.empty();
    std::unique_ptr<qx::net::Transport> transport;
    try {
        transport = transportFactory_(server, settings.Port, deadline);
    } catch (const TransportError& error) {
        attempt.Address = error.address();
        attempt.NameAddresses = error.nameAddresses();
        throw qx::withWhere(connectError(server, error), attempt);
    }
    attempt.Address = transport->peerAddress();
    attempt.NameAddresses = transport->nameAddresses();
    const auto firstBytes = std::make_shared<std::string>();
    auto channel = std::make_unique<qx::PacketChannel>(
        std::make_unique<qx::FirstBytesRecorder>(std::move(transport), firstBytes),
        qx::protocol::kMaxFramePayload, now_);
    channel->watchWaits(watch_);
    qx::protocol::ServerGreeting greeting;
    bool tls = false;
    const auto failed = [&](const EMyError& error) {
        attempt.FirstBytes = *firstBytes;
        return qx::withWhere(error, attempt);
    };
    try {
        greeting = qx::protocol::parseGreeting(channel->receive(deadline));
        attempt.Greeted = true;
        tls = qx::startTlsIfWanted(*channel, greeting, settings, server, deadline);
        qx::protocol::LoginExchange login(greeting,
                                          {settings.Username, settings.Password, settings.Database,
                                           tls, serverPublicKey, settings.GetServerPublicKey,
                                           qx::loginCharacterSet(settings)});
        channel->send(login.handshakeResponse(), deadline);
        for (;;) {
            const auto step = login.next(channel->receive(deadline));
            if (step.action == qx::protocol::LoginStep::Action::Accepted) {
                break;
            }
            if (step.action == qx::protocol::LoginStep::Action::Send) {
                channel->send(step.bytes, deadline);
            }
        }
    } catch (const TransportError& error) {
        attempt.TimedOutSilent =
            error.kind() == TransportError::Kind::TimedOut && firstBytes->empty();
        throw failed(lostConnection());
    } catch (const EMyError& error) {
        const bool utf8Messages =
            settings.UnicodeNames || qx::protocol::isUtf8Collation(greeting.characterSet);
        throw failed(qx::withTlsHint(inSessionForm(error, utf8Messages), greeting, tls));
    }
    utf8Messages_ = settings.UnicodeNames;
    channel_ = std::move(channel);
    serverVersion_ = greeting.serverVersion;
    serverConnectionId_ = greeting.connectionId;
    lastServerStatus_.reset();
    ++sessionsOpened_;
}

void TMyConnection::closeQuietly(bool sayQuit) noexcept {
    if (!channel_) {
        return;
    }
    auto channel = std::move(channel_);
    serverVersion_.clear();
    serverConnectionId_ = 0;
    lastServerStatus_.reset();
    if (!sayQuit) {
        return;
    }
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
    completedStatements_ = 0;
    bool sent = false;
    Clock::time_point sentAt{};
    try {
        const std::uint8_t command[] = {kComQuery};
        channel_->beginCommand();
        channel_->send(command, text, secondsFromNow(waitSeconds));
        sent = true;
        sentAt = now_();
        return readAnswers(mode, waitSeconds);
    } catch (const TransportError& failure) {
        EMyError error = sent ? lostConnection()
                              : EMyError(qx::errors::kServerGone, qx::errors::kServerGoneText);
        if (failure.kind() == TransportError::Kind::TimedOut) {
            error = silentServer(error, settings_, commandTimeout);
        } else if (sent && (failure.kind() == TransportError::Kind::Closed ||
                            failure.kind() == TransportError::Kind::Failed)) {
            error = cutWhileWaiting(error, now_() - sentAt, commandTimeout);
        }
        // A statement may still be running, waiting for a lock above all:
        // the server looks at the socket while it waits and ends the
        // statement once it finds it closed, but takes a quit command
        // waiting there for a live client.
        closeQuietly(false);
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
        throw inSessionForm(error, utf8Messages_);
    }
}

void TMyConnection::LearnServerConnectionId(std::uint64_t whole) {
    // Only the number of this very session: its low bits are the greeting's.
    if (channel_ && (whole & 0xFFFF'FFFFU) == (serverConnectionId_ & 0xFFFF'FFFFU)) {
        serverConnectionId_ = whole;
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
    using Keep = qx::protocol::QueryAnswerReader::Keep;
    qx::protocol::QueryAnswerReader reader(mode == TMyAnswerMode::RequireResultSet ? Keep::First
                                           : mode == TMyAnswerMode::RequireLastResultSet
                                               ? Keep::Last
                                               : Keep::None);
    // Statements before a failing one have run, and their status stands.
    struct KeepStatus {
        const qx::protocol::QueryAnswerReader& reader;
        std::optional<std::uint16_t>& status;
        std::size_t& completed;
        ~KeepStatus() {
            if (const auto last = reader.lastStatus()) {
                status = last;
            }
            completed = reader.completedAnswers();
        }
    } keepStatus{reader, lastServerStatus_, completedStatements_};
    // Each answer has its limit, counted from its first packet's wait: a server
    // that trickles an answer out a packet at a time still ends within it.
    Clock::time_point deadline = secondsFromNow(waitSeconds);
    while (reader.feed(channel_->receive(deadline))) {
        if (reader.atAnswerStart()) {
            deadline = secondsFromNow(waitSeconds);
        }
    }
    if (mode != TMyAnswerMode::ReadAll && !reader.sawResultSet()) {
        throw EMyError(qx::errors::kClientUsage, "The query returned no result set");
    }
    return reader.takeResultSet();
}
