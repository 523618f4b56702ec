/*
 * Reads the server's greeting into a ServerGreeting and lays out the client's reply, without
 * touching the network. parseGreeting takes the fields strictly in wire order, because each read
 * moves the reader on to the next field. clientCapabilities combines the server's flags with what
 * this client announces, and buildHandshakeResponse writes a packet whose optional parts depend on
 * those same flags. The flags passed to it must therefore be the ones agreed for this login, or
 * the server would read the fields at the wrong places.
 */
#include "Handshake.h"

#include "EMyError.h"
#include "Answers.h"
#include "ByteReader.h"

namespace qx::protocol {
namespace {
constexpr std::uint8_t kProtocolVersion = 10;
// The challenge arrives split around other fields; 8 + 12 gives the 20 bytes that the SHA-based
// login methods ask for.
constexpr std::size_t kChallengePart1 = 8;
constexpr std::size_t kChallengePart2 = 12;
} // namespace

ServerGreeting parseGreeting(std::span<const std::uint8_t> packet) {
    // Must come before the version check, which would otherwise take the error packet's marker
    // byte for a version number and hide the server's own message.
    if (isError(packet)) {
        raiseServerError(packet);
    }
    ByteReader reader(packet);
    const auto version = static_cast<int>(reader.fixedInt(1));
    if (version != kProtocolVersion) {
        throw EMyError(errors::kProtocolMismatch,
                       "Protocol mismatch; server version = " + std::to_string(version) +
                           ", client version = " + std::to_string(kProtocolVersion));
    }
    ServerGreeting greeting;
    greeting.serverVersion = std::string(reader.nulString());
    greeting.connectionId = static_cast<std::uint32_t>(reader.fixedInt(4));
    const auto part1 = reader.bytes(kChallengePart1);
    greeting.challenge.assign(part1.begin(), part1.end());
    reader.skip(1);
    greeting.capabilities = static_cast<std::uint32_t>(reader.fixedInt(2));
    greeting.characterSet = static_cast<std::uint8_t>(reader.fixedInt(1));
    reader.skip(2); // status
    // The upper half of the flags: kClientPluginAuth (0x00080000) arrives here as 0x0008. Flags
    // can be tested only after this line.
    greeting.capabilities |= static_cast<std::uint32_t>(reader.fixedInt(2)) << 16;
    reader.skip(1 + 10); // challenge length, reserved

    const std::uint32_t required = kClientProtocol41 | kClientSecureConnection;
    // Compares with the whole mask because both bits are needed: a server offering only 0x0200 out
    // of 0x8200 is refused.
    if ((greeting.capabilities & required) != required) {
        throw EMyError(errors::kProtocolMismatch,
                       "The server at this address does not speak the MySQL 4.1 protocol");
    }
    const auto part2 = reader.bytes(kChallengePart2);
    greeting.challenge.insert(greeting.challenge.end(), part2.begin(), part2.end());
    if ((greeting.capabilities & kClientPluginAuth) != 0 && !reader.atEnd()) {
        reader.skip(1); // the NUL after the challenge
        const auto rest = ByteReader::view(reader.rest());
        // Without a NUL, find gives npos and substr takes all that is left.
        greeting.authMethod = std::string(rest.substr(0, rest.find('\0')));
    }
    return greeting;
}

bool isUtf8Collation(std::uint8_t collation) {
    // utf8mb3 and utf8mb4 of MySQL and MariaDB: 33, 45, 46, 76, 83, the
    // Unicode collation ranges 192-215 and 223-247, and 255, which MySQL 8
    // sends for its default utf8mb4 collation (numbered above one byte).
    return collation == 33 || collation == 45 || collation == 46 || collation == 76 ||
           collation == 83 || (collation >= 192 && collation <= 215) ||
           (collation >= 223 && collation <= 247) || collation == 255;
}

std::uint32_t clientCapabilities(std::uint32_t serverCapabilities, bool tls) {
    // The length-encoding flag counts only together with plugin authentication: 0x00280000 keeps
    // both bits, 0x00200000 alone gives 0.
    const std::uint32_t offered =
        serverCapabilities & kClientPluginAuth
            ? serverCapabilities & (kClientPluginAuth | kClientPluginAuthLenencData)
            : 0;
    return kClientCapabilities | offered | (tls ? kClientSsl : 0);
}

std::vector<std::uint8_t> buildHandshakeResponse(std::uint32_t capabilities, std::string_view user,
                                                 std::span<const std::uint8_t> authAnswer,
                                                 std::string_view database,
                                                 std::string_view authMethod,
                                                 std::uint8_t characterSet) {
    std::vector<std::uint8_t> out;
    // 32 is the fixed head (4 + 4 + 1 + 23); 6 covers three closing NULs and a length of up to
    // three bytes.
    out.reserve(32 + user.size() + authAnswer.size() + database.size() + authMethod.size() + 6);
    auto appendInt = [&out](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            // Lowest byte first: 0x00080000 goes out as 00 00 08 00.
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    auto appendNulString = [&out](std::string_view text) {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    };
    appendInt(capabilities);
    appendInt(static_cast<std::uint32_t>(kMaxPacketSize));
    out.push_back(characterSet);
    out.insert(out.end(), 23, 0);
    appendNulString(user);
    // Below 0xFB both length forms are the same single byte. From there on the marker 0xFC and two
    // bytes follow, low byte first: 256 becomes FC 00 01.
    if ((capabilities & kClientPluginAuthLenencData) != 0 && authAnswer.size() >= 0xFB) {
        // Only RSA-encrypted passwords get this long: 256 or 512 bytes.
        out.push_back(0xFC);
        out.push_back(static_cast<std::uint8_t>(authAnswer.size()));
        out.push_back(static_cast<std::uint8_t>(authAnswer.size() >> 8));
    } else {
        // One byte holds at most 255, so without the length-encoding flag the caller must keep the
        // answer shorter than 256 bytes.
        out.push_back(static_cast<std::uint8_t>(authAnswer.size()));
    }
    out.insert(out.end(), authAnswer.begin(), authAnswer.end());
    appendNulString(database);
    if ((capabilities & kClientPluginAuth) != 0) {
        appendNulString(authMethod);
    }
    return out;
}

} // namespace qx::protocol
