#pragma once

#include "ConnectionSettings.h"
#include "EMyError.h"
#include "ResultSet.h"
#include "net/Transport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx {
class PacketChannel;
class WaitWatch;
} // namespace qx

// How a statement text's answers are consumed.
enum class TMyAnswerMode {
    RequireResultSet,     // Open: the first result set is fetched whole; there must be one
    RequireLastResultSet, // the same for the last result set, the others read and dropped
    ReadAll,              // Execute: read every answer until the server says no more follow
};

// One session to a MySQL server, spoken over TCP by this program itself.
class TMyConnection {
public:
    // The factory opens the byte stream; tests pass scripted transports.
    TMyConnection();
    explicit TMyConnection(qx::net::TransportFactory transportFactory,
                           qx::net::NowSource now = qx::net::Clock::now);
    ~TMyConnection();
    TMyConnection(const TMyConnection&) = delete;
    TMyConnection& operator=(const TMyConnection&) = delete;

    // The settings of the next open; the session in use keeps the ones it was
    // opened with. An empty Server means this machine's host name.
    void Configure(const qx::ConnectionSettings& settings) { settings_ = settings; }
    const qx::ConnectionSettings& Settings() const { return settings_; }

    // Every wait of this session on its server from now on (the greeting and
    // login, answers, writes; also of sessions opened later) asks the watch
    // whether to go on; null: waits run to their limits.
    void WatchWaits(qx::WaitWatch* watch);

    bool Connected() const;
    // true opens the session (nothing if already open); false sends the quit
    // command and closes the socket.
    void SetConnected(bool connected);

    // Sends one statement text with the text protocol and consumes its answers.
    // The text is the pieces in order, sent without joining them. commandTimeout
    // is seconds per answer (of each statement in the text, however many
    // packets it takes); 0 waits up to a year. With RequireResultSet the
    // first result set is returned; with ReadAll nothing is. On 1053, 2006 or
    // 2013 the session is reopened once, silently, and the error raised; the
    // statement is never repeated.
    ResultSet runStatement(std::span<const std::string_view> text, TMyAnswerMode mode,
                           int commandTimeout);
    ResultSet runStatement(std::string_view text, TMyAnswerMode mode, int commandTimeout) {
        return runStatement(std::span(&text, 1), mode, commandTimeout);
    }

    // The time every deadline of this session counts from; the install
    // check's own waits read it too.
    qx::net::Clock::time_point Now() const { return now_(); }

    // Facts of the session in use, from the server's greeting and its last
    // answer; empty or 0 while closed.
    const std::string& ServerVersion() const { return serverVersion_; }
    // The server's number of this session. The greeting carries its low 32
    // bits only, while a server numbers its sessions in 64 (one that has run
    // for years goes past 2^32); the whole number, read with CONNECTION_ID()
    // on this session, replaces it through LearnServerConnectionId.
    std::uint64_t ServerConnectionId() const { return serverConnectionId_; }
    void LearnServerConnectionId(std::uint64_t whole);
    // Sessions this connection has opened, from 1 for the first. A session is
    // the same while this stays and Connected() holds: a reopened one may
    // have the lost one's number, on another server behind the same name or
    // on the same one since a restart.
    std::uint64_t SessionsOpened() const { return sessionsOpened_; }
    // The statements of the last text the server completed: all of them when
    // it succeeded, those ahead of the failing one when it did not.
    std::size_t CompletedStatements() const { return completedStatements_; }
    // Status flags of the last answer that carried them (autocommit 0x0002, in
    // transaction 0x0001); nothing before the first.
    std::optional<std::uint16_t> LastServerStatus() const { return lastServerStatus_; }

private:
    void open();
    // Without the quit command when an exchange broke off: the socket's
    // close is then what the server sees.
    void closeQuietly(bool sayQuit = true) noexcept;
    void reopenAfterLoss() noexcept;
    ResultSet readAnswers(TMyAnswerMode mode, int waitSeconds);
    qx::net::Clock::time_point secondsFromNow(int seconds) const;

    qx::ConnectionSettings settings_;
    qx::net::TransportFactory transportFactory_;
    qx::net::NowSource now_;
    std::unique_ptr<qx::PacketChannel> channel_;
    qx::WaitWatch* watch_ = nullptr;
    std::string serverVersion_;
    std::uint64_t serverConnectionId_ = 0;
    std::uint64_t sessionsOpened_ = 0;
    std::size_t completedStatements_ = 0;
    std::optional<std::uint16_t> lastServerStatus_;
    // The session's messages may be UTF-8: the login announced utf8 for a
    // name latin1 cannot hold, and until the session is set back to latin1.
    bool utf8Messages_ = false;
};
