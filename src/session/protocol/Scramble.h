#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qx::protocol {

// The 4.1 native password answer to the server's 20-byte challenge:
// SHA1(password) XOR SHA1(challenge + SHA1(SHA1(password))). An empty password
// answers with no bytes at all.
std::vector<std::uint8_t> nativePasswordScramble(std::span<const std::uint8_t> challenge,
                                                 std::string_view password);

// The pre-4.1 password hash: two 31-bit words. Spaces and tabs in the password
// do not count, as in the servers that still keep such accounts.
std::array<std::uint32_t, 2> oldPasswordHash(std::string_view password);

// The pre-4.1 answer: 8 bytes computed from the first 8 bytes of the challenge,
// followed by the NUL the old protocol ends it with. An empty password answers
// with no bytes at all.
std::vector<std::uint8_t> oldPasswordScramble(std::span<const std::uint8_t> challenge,
                                              std::string_view password);

} // namespace qx::protocol
