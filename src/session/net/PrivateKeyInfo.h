#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace qx::net {

enum class KeyAlgorithm { Rsa, EllipticCurve, Other };

// The parts of an unencrypted PKCS#8 PrivateKeyInfo (a PEM "PRIVATE KEY"
// block) that choose how the key is used: its algorithm and, for RSA, the
// PKCS#1 RSAPrivateKey the system's decoder takes. privateKey points into the
// bytes given to readPrivateKeyInfo.
struct PrivateKeyInfo {
    KeyAlgorithm algorithm;
    std::span<const std::uint8_t> privateKey;
};

// Reads a DER PrivateKeyInfo:
//   SEQUENCE { INTEGER version, SEQUENCE { OBJECT IDENTIFIER algorithm, ... },
//              OCTET STRING privateKey, ... }
// filling the whole input; anything else gives nullopt. Written here because
// the crypt32 of wine 8 has no decoder for it.
std::optional<PrivateKeyInfo> readPrivateKeyInfo(std::span<const std::uint8_t> der);

} // namespace qx::net
