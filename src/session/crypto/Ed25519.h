#pragma once

#include "Crypto.h"

#include <array>
#include <cstdint>

namespace qx::crypto {

using Ed25519Signature = std::array<std::uint8_t, 64>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// Ed25519 (RFC 8032, section 5.1) as MariaDB's ed25519 login uses it: the
// key pair is made from SHA-512 of the password (RFC 8032 hashes a 32-byte
// seed the same way, so its test vectors hold with the seed as the
// password), and the server's nonce is the message signed. Pure code over
// this layer's SHA-512: the same on every build, no library to ship.
Ed25519Signature ed25519Sign(ByteSpan password, ByteSpan message);

// The public key of that key pair, as the server stores it (base64 in
// mysql.global_priv); for tests and to tell the account's key from a typo.
Ed25519PublicKey ed25519PublicKey(ByteSpan password);

} // namespace qx::crypto
