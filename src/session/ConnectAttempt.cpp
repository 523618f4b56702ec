#include "ConnectAttempt.h"

#include "Catalogue.h"

#include <algorithm>

namespace qx {
namespace {

constexpr std::size_t kKeptBytes = 64;
constexpr std::size_t kShownBytes = 60;

using text::Id;

Id serviceKind(const std::string& bytes) {
    if (bytes.starts_with("SSH-")) {
        return Id::ServiceSsh;
    }
    if (bytes.starts_with("HTTP/")) {
        return Id::ServiceHttp;
    }
    return Id::ServiceOther;
}

// The first line of what was sent, when it is printable ASCII; empty otherwise,
// so control bytes or a terminal's escape sequences never reach the message.
std::string printableFirstLine(const std::string& bytes) {
    const std::string line = bytes.substr(0, bytes.find_first_of("\r\n"));
    const bool printable = !line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
        return c >= 0x20 && c <= 0x7E;
    });
    if (!printable) {
        return {};
    }
    return line.size() > kShownBytes ? line.substr(0, kShownBytes) + "..." : line;
}

} // namespace

EMyError withWhere(const EMyError& error, const ConnectAttempt& attempt) {
    // Once a MySQL server has greeted, a refusal (the server's, or this
    // program's of a login it would not make) says itself what to change;
    // only a connection lost during the login still needs to say where.
    if (errors::isServerError(error.ErrorCode()) ||
        (attempt.Greeted && error.ErrorCode() != errors::kServerLost)) {
        return error;
    }
    const std::string port = std::to_string(attempt.Port);
    EMyError located = error.WithAdvice(
        attempt.Address.empty() || attempt.Address == attempt.Host
            ? text::say(Id::TriedHostPort, {attempt.Host, port})
            : text::say(Id::TriedHostPortAddress, {attempt.Host, port, attempt.Address}));
    if (attempt.Greeted || error.ErrorCode() == errors::kProtocolMismatch) {
        return located;
    }
    if (!attempt.FirstBytes.empty()) {
        const std::string kind = text::say(serviceKind(attempt.FirstBytes));
        const std::string shown = printableFirstLine(attempt.FirstBytes);
        return located.WithAdvice(shown.empty()
                                      ? text::say(Id::NotMysqlService, {port, kind})
                                      : text::say(Id::NotMysqlServiceBytes, {port, kind, shown}));
    }
    if (attempt.TimedOutSilent) {
        return located.WithAdvice(
            text::say(Id::ListenerSilent, {port, std::to_string(attempt.TimeoutSeconds)}));
    }
    return located;
}

FirstBytesRecorder::FirstBytesRecorder(std::unique_ptr<net::Transport> inner,
                                       std::shared_ptr<std::string> firstBytes)
    : inner_(std::move(inner)), firstBytes_(std::move(firstBytes)) {
    setPeerAddress(inner_->peerAddress());
}

void FirstBytesRecorder::writeAll(std::span<const std::uint8_t> bytes,
                                  net::Clock::time_point deadline) {
    inner_->writeAll(bytes, deadline);
}

std::size_t FirstBytesRecorder::readSome(std::span<std::uint8_t> buffer,
                                         net::Clock::time_point deadline) {
    const std::size_t count = inner_->readSome(buffer, deadline);
    const std::size_t room = kKeptBytes - std::min(kKeptBytes, firstBytes_->size());
    firstBytes_->append(reinterpret_cast<const char*>(buffer.data()), std::min(room, count));
    return count;
}

} // namespace qx
