#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// The single error type of the database session. It carries the MySQL error
// number (a server error number, or a client number from 2000 up), the error's
// own text (the server's words as the server sent them, or the client's), and
// the lines of advice this program adds below it (where it tried, what to do),
// which are always UTF-8. The two are kept apart because a server's text is in
// the session's character set and is decoded on its own for display.
class EMyError : public std::runtime_error {
public:
    EMyError(int errorCode, const std::string& message) : EMyError(errorCode, message, {}) {}

    EMyError(int errorCode, const std::string& message, const std::string& advice)
        : std::runtime_error(advice.empty() ? message : message + "\n" + advice),
          errorCode_(errorCode), parts_(std::make_shared<const Parts>(Parts{message, advice})) {}

    int ErrorCode() const noexcept { return errorCode_; }

    // The error's own text, without the advice.
    const std::string& Message() const noexcept { return parts_->message; }

    // The lines of advice, one per line; empty when there are none.
    const std::string& Advice() const noexcept { return parts_->advice; }

    // The same error with one more line of advice below the others.
    EMyError WithAdvice(std::string_view line) const {
        std::string advice = Advice();
        if (!advice.empty()) {
            advice += '\n';
        }
        advice += line;
        return EMyError(errorCode_, Message(), advice);
    }

private:
    struct Parts {
        std::string message;
        std::string advice;
    };

    int errorCode_;
    // Shared, so copying the error (as throwing does) cannot fail.
    std::shared_ptr<const Parts> parts_;
};

// Error numbers the program itself raises or reacts to.
namespace qx::errors {
// Raised by this program for problems that are not MySQL errors (bad settings,
// an operation used in a way this client does not support).
inline constexpr int kClientUsage = 0;
inline constexpr int kServerShutdown = 1053;
inline constexpr int kAccessDenied = 1045;
// An account that logs in without a password (unix_socket) refused over TCP.
inline constexpr int kAccessDeniedNoPassword = 1698;
// The account may not use the database, or a table of it (SELECT, CREATE...).
inline constexpr int kDatabaseAccessDenied = 1044;
inline constexpr int kTableAccessDenied = 1142;
inline constexpr int kNoSuchTable = 1146;
// A session variable this server does not know (an older server).
inline constexpr int kUnknownSystemVariable = 1193;
inline constexpr int kLockWaitTimeout = 1205;
inline constexpr int kUserLimitReached = 1226;
inline constexpr int kConnectionError = 2003;
inline constexpr int kUnknownHost = 2005;
inline constexpr int kServerGone = 2006;
inline constexpr int kProtocolMismatch = 2007;
inline constexpr int kServerLost = 2013;
inline constexpr int kMalformedPacket = 2027;
inline constexpr int kAuthPluginCannotLoad = 2059;
inline constexpr int kAuthPluginError = 2061;
inline constexpr int kLocalInfileRefused = 2068;

inline constexpr const char* kServerGoneText = "MySQL server has gone away";
inline constexpr const char* kServerLostText = "Lost connection to MySQL server during query";
inline constexpr const char* kMalformedPacketText = "Malformed packet";

// Server errors are numbered 1000 to 1999 and, on newer servers, from 3000 up;
// 2000 to 2999 belong to the client, and 0 is this program's own.
constexpr bool isServerError(int errorCode) {
    return (errorCode >= 1000 && errorCode < 2000) || errorCode >= 3000;
}

// The client's errors of not reaching a MySQL server (or losing it during the
// login): the ones whose message says where the program tried.
constexpr bool meansConnectionFailure(int errorCode) {
    return errorCode == kConnectionError || errorCode == kUnknownHost || errorCode == kServerLost ||
           errorCode == kProtocolMismatch || errorCode == kMalformedPacket;
}

// The errors after which an open session is reopened before the error is raised.
constexpr bool meansLostConnection(int errorCode) {
    return errorCode == kServerShutdown || errorCode == kServerGone || errorCode == kServerLost;
}
} // namespace qx::errors
