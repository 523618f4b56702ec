#pragma once

#include "Handshake.h"

#include <cstdint>
#include <vector>

namespace qx::protocol {

// SSL request: the first 32 bytes of a handshake response (capabilities <4>
// with CLIENT_SSL, max packet size <4>, character set <1>, reserved zeros <23>)
// and nothing after them. It asks the server to start TLS on the socket; the
// full handshake response follows over TLS. No user name or password is in it.
// The character set is the one the full response announces.
std::vector<std::uint8_t> buildSslRequest(std::uint32_t capabilities,
                                          std::uint8_t characterSet = kLatin1SwedishCi);

} // namespace qx::protocol
