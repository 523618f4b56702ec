#pragma once

#include <array>
#include <cstdint>
#include <optional>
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

// caching_sha2_password's answer to the server's 20-byte nonce:
// SHA256(password) XOR SHA256(SHA256(SHA256(password)) + nonce). An empty
// password answers with no bytes at all.
std::vector<std::uint8_t> cachingSha2Scramble(std::span<const std::uint8_t> nonce,
                                              std::string_view password);

// The password as the SHA-2 methods send it over TLS: its bytes and a NUL.
std::vector<std::uint8_t> nulTerminatedPassword(std::string_view password);

// The password as the SHA-2 methods send it without TLS: its bytes and a NUL,
// XOR the nonce repeated, encrypted with RSA-OAEP under the server's public key
// (PEM). Empty when the key cannot be used or the password is too long for it.
std::optional<std::vector<std::uint8_t>> rsaEncryptedPassword(std::span<const std::uint8_t> nonce,
                                                              std::string_view password,
                                                              std::string_view publicKeyPem);

} // namespace qx::protocol
