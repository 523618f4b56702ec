/*
 * Builds the 32-byte packet body that asks for TLS: two integers, low byte first, then the
 * character set and 23 zeros, with the SSL flag set whatever the caller passed.
 */
#include "SslRequest.h"

#include "Framing.h"
#include "Handshake.h"

namespace qx::protocol {

std::vector<std::uint8_t> buildSslRequest(std::uint32_t capabilities, std::uint8_t characterSet) {
    std::vector<std::uint8_t> out;
    out.reserve(32);
    auto appendInt = [&out](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    appendInt(capabilities | kClientSsl);
    appendInt(static_cast<std::uint32_t>(kMaxPacketSize));
    out.push_back(characterSet);
    out.insert(out.end(), 23, 0);
    return out;
}

} // namespace qx::protocol
