#pragma once

#include "Framing.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::protocol {

// Capability flags of the handshake.
inline constexpr std::uint32_t kClientConnectWithDb = 0x00000008;
inline constexpr std::uint32_t kClientProtocol41 = 0x00000200;
inline constexpr std::uint32_t kClientSecureConnection = 0x00008000;
inline constexpr std::uint32_t kClientMultiStatements = 0x00010000;
inline constexpr std::uint32_t kClientMultiResults = 0x00020000;
inline constexpr std::uint32_t kClientSsl = 0x00000800;
inline constexpr std::uint32_t kClientPluginAuth = 0x00080000;
inline constexpr std::uint32_t kClientPluginAuthLenencData = 0x00200000;

// What this client always announces: protocol 4.1 with the 4.1 password
// method, the database in the handshake, and several statements per query.
// Never local files, compression or interactive mode. Login methods and the
// longer answers some of them need only when the server offers them.
inline constexpr std::uint32_t kClientCapabilities = kClientConnectWithDb | kClientProtocol41 |
                                                     kClientSecureConnection |
                                                     kClientMultiStatements | kClientMultiResults;

inline constexpr std::uint8_t kLatin1SwedishCi = 8;
// utf8 (three bytes, every MySQL since 4.1): what database and user names are
// stored in, announced only when a name cannot be latin1.
inline constexpr std::uint8_t kUtf8GeneralCi = 33;

// Whether a collation number names a UTF-8 character set (utf8mb3 or utf8mb4).
bool isUtf8Collation(std::uint8_t collation);

struct ServerGreeting {
    std::string serverVersion;
    std::uint32_t connectionId = 0;
    std::uint32_t capabilities = 0;
    std::vector<std::uint8_t> challenge; // 20 bytes
    std::string authMethod;              // with plugin authentication: the server's default method
    std::uint8_t characterSet = 0;       // the server's default collation number
};

// Greeting: protocol version <1> = 10, server version <NUL>, connection id <4>,
// challenge part 1 <8>, filler <1>, capabilities low <2>, character set <1>,
// status <2>, capabilities high <2>, challenge length <1>, reserved <10>,
// challenge part 2 <12> and a NUL, [plugin name <NUL>]. An error packet in place
// of the greeting is raised as the server's error. The plugin name is read only
// when the server offers plugin authentication; its closing NUL may be missing.
ServerGreeting parseGreeting(std::span<const std::uint8_t> packet);

// What the client announces to a server that offers serverCapabilities, on a
// link that is (tls) or is not protected.
std::uint32_t clientCapabilities(std::uint32_t serverCapabilities, bool tls);

// Handshake response 4.1: capabilities <4>, max packet size <4>, character set
// <1>, reserved zeros <23>, user <NUL>, auth answer length <1> (<lenenc> with
// kClientPluginAuthLenencData) and bytes, database <NUL>, and with
// kClientPluginAuth the answer's method <NUL>.
std::vector<std::uint8_t> buildHandshakeResponse(std::uint32_t capabilities, std::string_view user,
                                                 std::span<const std::uint8_t> authAnswer,
                                                 std::string_view database,
                                                 std::string_view authMethod,
                                                 std::uint8_t characterSet = kLatin1SwedishCi);

} // namespace qx::protocol
