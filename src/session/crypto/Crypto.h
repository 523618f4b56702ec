#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The few cryptographic primitives the login methods need, from the system's
// own libraries: OpenSSL on Linux, CNG and crypt32 on Windows. One .cpp per
// platform; nothing here touches the network.
namespace qx::crypto {

using ByteSpan = std::span<const std::uint8_t>;
using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

// Digests of the parts one after the other, as if they were one buffer.
Sha1Digest sha1(std::initializer_list<ByteSpan> parts);
Sha256Digest sha256(std::initializer_list<ByteSpan> parts);
Sha512Digest sha512(std::initializer_list<ByteSpan> parts);

// RSA-OAEP (SHA-1 and MGF1 with SHA-1, as MySQL servers decrypt it) with an
// RSA public key given as PEM text ("-----BEGIN PUBLIC KEY-----",
// SubjectPublicKeyInfo). Empty when the text is no such key or the message is
// too long for it; raises EMyError 2061 when the system cannot do RSA-OAEP at
// all (wine's CNG).
std::optional<std::vector<std::uint8_t>> rsaOaepEncrypt(std::string_view publicKeyPem,
                                                        ByteSpan message);

} // namespace qx::crypto
