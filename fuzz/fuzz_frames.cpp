// Frame reassembly: the bytes of the socket, cut anywhere, become packets.
// Two properties: any stream gives packets or 2027 and never reads outside
// what arrived; and the frames this client writes come back as the same
// payload, whatever the frame size and however the bytes are cut.

#include "EMyError.h"
#include "protocol/Framing.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using qx::protocol::FrameAssembler;

// Hands the stream over in pieces of at most `piece` bytes, collecting packets.
std::vector<std::vector<std::uint8_t>>
reassemble(FrameAssembler& assembler, std::span<const std::uint8_t> stream, std::size_t piece) {
    std::vector<std::vector<std::uint8_t>> packets;
    while (!stream.empty()) {
        const std::size_t count = std::min(piece, stream.size());
        auto buffer = assembler.receiveBuffer(count);
        if (buffer.size() < count) {
            std::abort();
        }
        std::memcpy(buffer.data(), stream.data(), count);
        assembler.received(count);
        stream = stream.subspan(count);
        while (auto packet = assembler.nextPacket()) {
            packets.push_back(std::move(*packet));
        }
    }
    return packets;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // Small frame sizes split small inputs into many frames; 0 keeps the real size.
    const std::size_t frameSize = data[0] == 0 ? qx::protocol::kMaxFramePayload : data[0];
    const std::size_t piece = std::size_t{data[1]} + 1;
    const std::span<const std::uint8_t> body(data + 2, size - 2);

    // Any stream: the packets hold no more than the bytes that came in, and
    // none is longer than the assembler's limit (three frames here, so joined
    // packets meet it).
    try {
        const std::size_t packetLimit = 3 * frameSize;
        FrameAssembler assembler(frameSize, packetLimit);
        std::size_t total = 0;
        for (const auto& packet : reassemble(assembler, body, piece)) {
            if (packet.size() > packetLimit) {
                std::abort();
            }
            total += packet.size();
        }
        if (total + assembler.bufferedBytes() > body.size()) {
            std::abort();
        }
    } catch (const EMyError& error) {
        if (error.ErrorCode() != qx::errors::kMalformedPacket) {
            std::abort();
        }
    }

    // Round trip of the body as one payload, starting at an arbitrary sequence id.
    std::vector<std::uint8_t> stream;
    std::uint8_t sequenceId = data[1];
    qx::protocol::appendFrames(stream, body, sequenceId, frameSize);
    FrameAssembler assembler(frameSize);
    assembler.expectSequenceId(data[1]);
    const auto packets = reassemble(assembler, stream, piece);
    if (packets.size() != 1 || packets.front().size() != body.size() ||
        !std::equal(body.begin(), body.end(), packets.front().begin()) ||
        assembler.nextSequenceId() != sequenceId || assembler.bufferedBytes() != 0) {
        std::abort();
    }
    return 0;
}
