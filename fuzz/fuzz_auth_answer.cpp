// The answers during the login: OK, an error, the single byte that asks for
// the pre-4.1 password, a method switch request, a more-data packet (and the
// server's public key in one). Also the OK, EOF and error decoders on their
// own, since every later answer goes through them.

#include "EMyError.h"
#include "FuzzPackets.h"
#include "protocol/Answers.h"
#include "protocol/AuthPackets.h"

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
            const AuthReply reply = parseAuthReply(packet);
            // Only the lone 0xFE asks for the old password; what is accepted
            // was an OK packet; the data of a switch or more-data packet is
            // what follows its name or marker.
            const bool oldRequest = packet.size() == 1 && packet[0] == 0xFE;
            using Kind = AuthReply::Kind;
            if ((reply.kind == Kind::OldPasswordRequest) != oldRequest ||
                (reply.kind == Kind::Accepted && !isOk(packet)) ||
                (reply.kind == Kind::SwitchRequest &&
                 (reply.method.empty() ||
                  reply.method.size() + reply.data.size() + 2 != packet.size())) ||
                (reply.kind == Kind::MoreData && reply.data.size() + 1 != packet.size())) {
                std::abort();
            }
            if (reply.kind == Kind::MoreData) {
                const std::string key = parsePublicKey(reply.data);
                if (key.empty() || key.find('\0') != std::string::npos) {
                    std::abort();
                }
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
