#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qx::protocol {

// One packet of the server during the login, after the handshake response.
struct AuthReply {
    enum class Kind {
        Accepted,           // OK: 0x00 ...
        OldPasswordRequest, // 0xFE alone: the pre-4.1 password, to the greeting's challenge
        SwitchRequest,      // 0xFE, method name <NUL>, method data <rest>
        MoreData,           // 0x01, method data <rest>
    };
    Kind kind = Kind::Accepted;
    std::string method;             // SwitchRequest: the login method the account uses
    std::vector<std::uint8_t> data; // SwitchRequest, MoreData: the method's bytes
};

// Reads the server's answer during the login. An error packet is raised as the
// server's error; anything else (an empty packet, an unknown first byte, a
// switch request without its NUL) is 2027 "Malformed packet".
AuthReply parseAuthReply(std::span<const std::uint8_t> packet);

// caching_sha2_password's status after the scramble, in a more-data packet.
inline constexpr std::uint8_t kFastAuthSuccess = 0x03;
inline constexpr std::uint8_t kPerformFullAuthentication = 0x04;
// What the client sends to ask for the server's RSA public key.
inline constexpr std::uint8_t kCachingSha2RequestPublicKey = 0x02;
inline constexpr std::uint8_t kSha256RequestPublicKey = 0x01;

// The server's public key, sent as a more-data packet: PEM text. Raises 2027
// when it cannot be one (empty, or holding a NUL byte).
std::string parsePublicKey(std::span<const std::uint8_t> moreData);

} // namespace qx::protocol
