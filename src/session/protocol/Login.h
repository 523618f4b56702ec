#pragma once

#include "AuthPackets.h"
#include "Handshake.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qx::protocol {

// What the login may use. The password leaves the program only as a scramble,
// RSA-encrypted under the server's key, or as it stands over TLS.
struct LoginCredentials {
    std::string user;
    std::string password;
    std::string database;
    bool tls = false; // the link is already protected when the handshake response goes out
    std::optional<std::string> serverPublicKey;   // PEM, from the file the settings name
    bool mayFetchServerPublicKey = false;         // ask the server for its key over this link
    std::uint8_t characterSet = kLatin1SwedishCi; // announced; names are in it
};

// Login method names as the servers send them.
inline constexpr std::string_view kNativePassword = "mysql_native_password";
inline constexpr std::string_view kOldPassword = "mysql_old_password";
inline constexpr std::string_view kCachingSha2Password = "caching_sha2_password";
inline constexpr std::string_view kSha256Password = "sha256_password";
inline constexpr std::string_view kClearPassword = "mysql_clear_password";
inline constexpr std::string_view kEd25519 = "client_ed25519";
inline constexpr std::string_view kDialog = "dialog";

// What to do after a server packet of the login.
struct LoginStep {
    enum class Action { Send, Wait, Accepted };
    Action action = Action::Accepted;
    std::vector<std::uint8_t> bytes; // Send: the packet, possibly empty
};

// The login after the greeting, as pure code: the handshake response, then one
// step per server packet until the server accepts. Each step moves forward
// (each login method at most once, as MariaDB goes down an account's list of
// methods; one key request, one full authentication), so a server can never
// keep it going.
class LoginExchange {
public:
    LoginExchange(const ServerGreeting& greeting, LoginCredentials credentials);

    std::uint32_t capabilities() const { return capabilities_; }

    std::vector<std::uint8_t> handshakeResponse();

    // The step for the server's next packet. Raises the server's error, 2027
    // for a packet out of place, 2059 for a method this program does not speak
    // and 2061 when the password could only go unprotected over this link.
    LoginStep next(std::span<const std::uint8_t> packet);

private:
    enum class Stage {
        Answered,       // the method's first answer is sent
        FastAuthDone,   // caching_sha2_password found the account in its cache
        KeyRequested,   // the server's public key is asked for
        PasswordSent,   // the method's last answer is sent
        DialogAnswered, // PAM's question answered; it may ask again
    };

    bool pluginAuth() const { return (capabilities_ & kClientPluginAuth) != 0; }
    bool nextMethodOfTheAccount(std::string_view method) const;
    std::vector<std::uint8_t> startMethod(std::string_view method,
                                          std::span<const std::uint8_t> nonce);
    std::vector<std::uint8_t> passwordOrKeyRequest(std::uint8_t keyRequest);
    std::vector<std::uint8_t> encrypted(std::string_view key, std::string_view where);
    LoginStep moreData(const std::vector<std::uint8_t>& data);
    [[noreturn]] void refuseUnprotected(std::string_view why) const;

    LoginCredentials credentials_;
    std::vector<std::uint8_t> challenge_;
    std::uint32_t capabilities_;
    std::string initialMethod_;
    std::string method_;
    std::vector<std::uint8_t> nonce_;
    Stage stage_ = Stage::Answered;
    int dialogAnswers_ = 0;
    std::vector<std::string> switchedTo_; // the server's switches, each method once
    bool switchAllowed_;
};

} // namespace qx::protocol
