#pragma once

#include <cstdint>
#include <span>

namespace qx::protocol {

// Status flag of OK and EOF packets: another result follows this one.
inline constexpr std::uint16_t kServerMoreResultsExist = 0x0008;

struct OkPacket {
    std::uint64_t affectedRows = 0;
    std::uint64_t lastInsertId = 0;
    std::uint16_t status = 0;
    std::uint16_t warnings = 0;
};

bool isOk(std::span<const std::uint8_t> packet);
bool isError(std::span<const std::uint8_t> packet);
// An EOF packet is 0xFE with a payload under 9 bytes; a longer packet that starts
// with 0xFE is a row whose first value has an 8-byte length.
bool isEof(std::span<const std::uint8_t> packet);
// LOCAL INFILE request: the server asks the client to send a file.
bool isLocalInfileRequest(std::span<const std::uint8_t> packet);

// OK: 0x00, affected rows <lenenc>, last insert id <lenenc>, status <2>, warnings <2>, info.
OkPacket parseOk(std::span<const std::uint8_t> packet);

// EOF: 0xFE, warnings <2>, status <2>. Returns the status flags.
std::uint16_t parseEofStatus(std::span<const std::uint8_t> packet);

// ERR: 0xFF, error number <2>, ['#' SQL state <5>], message <rest>. Raises it as
// EMyError with the server's number and message unchanged.
[[noreturn]] void raiseServerError(std::span<const std::uint8_t> packet);

} // namespace qx::protocol
