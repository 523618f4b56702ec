#include "Handshake.h"

#include "../EMyError.h"
#include "Answers.h"
#include "ByteReader.h"

namespace qx::protocol {
namespace {
constexpr std::uint8_t kProtocolVersion = 10;
constexpr std::size_t kChallengePart1 = 8;
constexpr std::size_t kChallengePart2 = 12;
} // namespace

ServerGreeting parseGreeting(std::span<const std::uint8_t> packet) {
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
    reader.skip(1 + 2); // character set, status
    greeting.capabilities |= static_cast<std::uint32_t>(reader.fixedInt(2)) << 16;
    reader.skip(1 + 10); // challenge length, reserved

    const std::uint32_t required = kClientProtocol41 | kClientSecureConnection;
    if ((greeting.capabilities & required) != required) {
        throw EMyError(errors::kProtocolMismatch,
                       "The server at this address does not speak the MySQL 4.1 protocol");
    }
    const auto part2 = reader.bytes(kChallengePart2);
    greeting.challenge.insert(greeting.challenge.end(), part2.begin(), part2.end());
    return greeting;
}

std::uint32_t clientCapabilities(std::uint32_t /*serverCapabilities*/, bool tls) {
    return kClientCapabilities | (tls ? kClientSsl : 0);
}

std::vector<std::uint8_t> buildHandshakeResponse(std::uint32_t capabilities, std::string_view user,
                                                 std::span<const std::uint8_t> authAnswer,
                                                 std::string_view database) {
    std::vector<std::uint8_t> out;
    out.reserve(32 + user.size() + authAnswer.size() + database.size() + 3);
    auto appendInt = [&out](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    auto appendNulString = [&out](std::string_view text) {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    };
    appendInt(capabilities);
    appendInt(static_cast<std::uint32_t>(kMaxPacketSize));
    out.push_back(kLatin1SwedishCi);
    out.insert(out.end(), 23, 0);
    appendNulString(user);
    out.push_back(static_cast<std::uint8_t>(authAnswer.size()));
    out.insert(out.end(), authAnswer.begin(), authAnswer.end());
    appendNulString(database);
    return out;
}

AuthOutcome parseAuthAnswer(std::span<const std::uint8_t> packet) {
    if (isError(packet)) {
        raiseServerError(packet);
    }
    if (packet.size() == 1 && packet[0] == 0xFE) {
        return AuthOutcome::OldPasswordRequested;
    }
    if (!isOk(packet)) {
        ByteReader::malformed();
    }
    parseOk(packet);
    return AuthOutcome::Accepted;
}

} // namespace qx::protocol
