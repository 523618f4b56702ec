// The server's greeting is the first thing read from whatever listens at the
// configured port, before any password has been checked: it may come from
// anything. Every input must give a greeting or an EMyError.

#include "EMyError.h"
#include "FuzzPackets.h"
#include "protocol/Handshake.h"
#include "protocol/Scramble.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    // Seeds are recorded frames; take the first payload, or the raw input.
    const auto packets = qx::fuzz::splitFrames(input);
    for (const auto packet : {packets.empty() ? input : packets.front(), input}) {
        try {
            const auto greeting = qx::protocol::parseGreeting(packet);
            // The scrambles rely on the whole 20-byte challenge.
            if (greeting.challenge.size() != 20) {
                std::abort();
            }
            const auto native = qx::protocol::nativePasswordScramble(greeting.challenge, "4711");
            const auto old = qx::protocol::oldPasswordScramble(greeting.challenge, "old pass 1");
            if (native.size() != 20 || old.size() != 9) {
                std::abort();
            }
            qx::protocol::buildHandshakeResponse(
                qx::protocol::clientCapabilities(greeting.capabilities, false), "root", native,
                "velmora", greeting.authMethod);
        } catch (const EMyError&) {
        }
    }
    return 0;
}
