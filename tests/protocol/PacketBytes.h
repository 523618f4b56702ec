#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Builders for the bytes a MySQL server sends, written out field by field so a
// test shows the wire layout it relies on.
namespace qx::test {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text);
Bytes fromHex(std::string_view hex);
std::string toHex(const Bytes& data);
Bytes concat(std::initializer_list<Bytes> parts);

Bytes int2(std::uint16_t value);
Bytes int3(std::uint32_t value);
Bytes int4(std::uint32_t value);
Bytes lenencString(std::string_view text);

// One frame: 3-byte length, sequence id, payload.
Bytes frame(std::uint8_t sequenceId, const Bytes& payload);

// The test server's 20-byte challenge.
inline constexpr std::string_view kChallenge = "abcdefghijklmnopqrst";

// Capabilities of a server from before authentication plugins (MySQL 5.1), and
// those of one with them (MariaDB 10.11, MySQL 8: plugin authentication and
// length-encoded answers).
inline constexpr std::uint32_t kPrePluginCapabilities = 0xF7FE | (0x8197u << 16);
inline constexpr std::uint32_t kPluginCapabilities = 0xF7FE | (0x81BFu << 16);

// A greeting with the challenge given; the login method's name goes in only
// when the capabilities offer plugin authentication.
Bytes greetingPayload(std::uint32_t capabilities = kPrePluginCapabilities,
                      std::string_view method = "mysql_native_password",
                      std::string_view challenge = kChallenge);

Bytes okPayload(std::uint16_t status = 0x0002, std::uint64_t affectedRows = 0);
Bytes eofPayload(std::uint16_t status = 0x0002);
Bytes errorPayload(std::uint16_t code, std::string_view message, std::string_view state = "42S02");
Bytes columnPayload(std::string_view name);
// A text row: each value length-encoded, nullptr for NULL.
Bytes rowPayload(std::initializer_list<const char*> values);

} // namespace qx::test
