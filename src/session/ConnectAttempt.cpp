#include "ConnectAttempt.h"

#include "AccountLimit.h"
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
    // Once a MySQL server has greeted, this program's own refusal of a login
    // it would not make says itself what to change.
    // A login method it does not speak is said where it happened too.
    const bool serverRefused = errors::isServerError(error.ErrorCode());
    if (!serverRefused && attempt.Greeted && error.ErrorCode() != errors::kServerLost &&
        error.ErrorCode() != errors::kAuthPluginCannotLoad) {
        return error;
    }
    const std::string port = std::to_string(attempt.Port);
    const std::string portShown = attempt.PortIsDefault ? text::say(Id::BuiltInPort, {port}) : port;
    EMyError located = error.WithAdvice(
        attempt.Address.empty() || attempt.Address == attempt.Host
            ? text::say(Id::TriedHostPort, {attempt.Host, portShown})
            : text::say(Id::TriedHostPortAddress, {attempt.Host, portShown, attempt.Address}));
    if (!attempt.NameAddresses.empty()) {
        located = located.WithAdvice(text::say(
            Id::NameHasAddresses, {attempt.Host, attempt.NameAddresses, attempt.Address}));
    }
    if (serverRefused) {
        // Only the refusals of an account, never those of a database or a limit,
        // may come from a login that works through the socket alone.
        const bool accountRefused = error.ErrorCode() == errors::kAccessDenied ||
                                    error.ErrorCode() == errors::kAccessDeniedNoPassword;
        if (accountRefused && !attempt.LocalSocket.empty()) {
            located = located.WithAdvice(text::say(Id::SocketOnlyAccount, {attempt.LocalSocket}));
        }
        // REQUIRE X509 (or SUBJECT, ISSUER) is refused as a wrong password is.
        if (error.ErrorCode() == errors::kAccessDenied && attempt.TlsWithoutCertificate) {
            located = located.WithAdvice(text::say(Id::ClientCertificateMayBeRequired));
        }
        return withAccountLimit(located);
    }
    if (attempt.Greeted || error.ErrorCode() == errors::kProtocolMismatch) {
        return located;
    }
    if (error.ErrorCode() == errors::kConnectionError && !attempt.LocalSocket.empty()) {
        return located.WithAdvice(text::say(Id::SocketOnlyServer, {attempt.LocalSocket}));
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
    setNameAddresses(inner_->nameAddresses());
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
