#pragma once

#include <stdexcept>
#include <string>

// The single error type of the database session. It carries the MySQL error
// number (a server error number, or a client number from 2000 up) and a
// message that is shown to the user as it stands.
class EMyError : public std::runtime_error {
public:
    EMyError(int errorCode, const std::string& message)
        : std::runtime_error(message), errorCode_(errorCode) {}

    int ErrorCode() const noexcept { return errorCode_; }

private:
    int errorCode_;
};

// Error numbers the program itself raises or reacts to.
namespace qx::errors {
// Raised by this program for problems that are not MySQL errors (bad settings,
// an operation used in a way this client does not support).
inline constexpr int kClientUsage = 0;
inline constexpr int kServerShutdown = 1053;
inline constexpr int kAccessDenied = 1045;
inline constexpr int kNoSuchTable = 1146;
inline constexpr int kLockWaitTimeout = 1205;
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
