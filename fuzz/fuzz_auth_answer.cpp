// The answers to the handshake response and to the old password: OK, an error,
// or the single byte that asks for the pre-4.1 password. Also the OK, EOF and
// error decoders on their own, since every later answer goes through them.

#include "EMyError.h"
#include "FuzzPackets.h"
#include "protocol/Answers.h"
#include "protocol/Handshake.h"

#include <cstdlib>

namespace {

template <typename Parse> void expectParsedOrEMyError(Parse parse) {
    try {
        parse();
    } catch (const EMyError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qx::protocol;
    const std::span<const std::uint8_t> input(data, size);
    // Seeds are recorded frames; take the first payload, or the raw input.
    const auto packets = qx::fuzz::splitFrames(input);
    for (const auto packet : {packets.empty() ? input : packets.front()}) {
        expectParsedOrEMyError([&] {
            const AuthOutcome outcome = parseAuthAnswer(packet);
            // Only the lone 0xFE asks for the old password; anything else
            // accepted must have been an OK packet.
            const bool oldRequest = packet.size() == 1 && packet[0] == 0xFE;
            if ((outcome == AuthOutcome::OldPasswordRequested) != oldRequest ||
                (outcome == AuthOutcome::Accepted && !isOk(packet))) {
                std::abort();
            }
        });
        expectParsedOrEMyError([&] { parseOk(packet); });
        expectParsedOrEMyError([&] { parseEofStatus(packet); });
        if (isError(packet)) {
            try {
                raiseServerError(packet);
            } catch (const EMyError& error) {
                // The server's number passes through unchanged.
                if (packet.size() >= 3 && error.ErrorCode() != (packet[1] | packet[2] << 8)) {
                    std::abort();
                }
            }
        }
    }
    return 0;
}
