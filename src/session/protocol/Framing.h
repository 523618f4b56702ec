#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qx::protocol {

// The largest payload one frame carries. A payload of this size or more is split
// into frames of this size, and a payload that is an exact multiple of it is
// followed by an empty frame so the receiver knows where it ends. Tests pass a
// small size to exercise the split with small data.
inline constexpr std::size_t kMaxFramePayload = 0xFFFFFF;

// The largest packet this client accepts, announced to the server in the
// handshake. A server that sends more is out of step with us (or hostile), and
// joining its frames without a bound would let it take all our memory.
inline constexpr std::size_t kMaxPacketSize = 1073741824;

using FrameHeader = std::array<std::uint8_t, 4>;

// The header of one frame: 3-byte little-endian payload length, 1-byte sequence id.
inline FrameHeader frameHeader(std::size_t length, std::uint8_t sequenceId) {
    return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), sequenceId};
}

// Frames one packet whose payload is head followed by the tail pieces, where
// they lie: write(bytes) gets each frame's header, then the parts of the pieces
// that frame carries, in wire order, and must be done with them on return.
// Advances sequenceId once per frame.
template <typename Write>
void writeFrames(std::span<const std::uint8_t> head, std::span<const std::string_view> tail,
                 std::uint8_t& sequenceId, std::size_t maxFramePayload, Write&& write) {
    std::size_t unframed = head.size();
    for (const std::string_view piece : tail) {
        unframed += piece.size();
    }
    std::size_t frameLength = 0;
    std::size_t room = 0; // what the current frame still carries
    const auto startFrame = [&] {
        frameLength = room = std::min(unframed, maxFramePayload);
        unframed -= frameLength;
        const FrameHeader header = frameHeader(frameLength, sequenceId++);
        write(std::span<const std::uint8_t>(header));
    };
    const auto carry = [&](std::span<const std::uint8_t> piece) {
        while (!piece.empty()) {
            if (room == 0) {
                startFrame();
            }
            const std::size_t part = std::min(room, piece.size());
            write(piece.first(part));
            piece = piece.subspan(part);
            room -= part;
        }
    };
    startFrame();
    carry(head);
    for (const std::string_view piece : tail) {
        carry({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
    }
    if (frameLength == maxFramePayload) {
        startFrame(); // the empty frame after a full last one
    }
}

// Appends the frames of one packet to out, advancing sequenceId once per frame.
void appendFrames(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> payload,
                  std::uint8_t& sequenceId, std::size_t maxFramePayload = kMaxFramePayload);

// Joins received frames into packets. Bytes go in as they arrive; a packet comes
// out once its last frame is complete. Every frame must carry the expected
// sequence id, and no packet may grow past maxPacketSize, else 2027 "Malformed
// packet" is raised as soon as the frame header shows it.
class FrameAssembler {
public:
    explicit FrameAssembler(std::size_t maxFramePayload = kMaxFramePayload,
                            std::size_t maxPacketSize = kMaxPacketSize)
        : maxFramePayload_(maxFramePayload), maxPacketSize_(maxPacketSize) {}

    // The sequence id the next frame must carry.
    void expectSequenceId(std::uint8_t id) { nextSequenceId_ = id; }
    std::uint8_t nextSequenceId() const { return nextSequenceId_; }

    // Room for incoming bytes; call received(n) after filling n of them.
    std::span<std::uint8_t> receiveBuffer(std::size_t atLeast);
    void received(std::size_t count);

    // The next complete packet, or nothing until more bytes arrive.
    std::optional<std::vector<std::uint8_t>> nextPacket();

    // Bytes received beyond the last packet taken out.
    std::size_t bufferedBytes() const { return end_ - begin_; }

private:
    std::size_t maxFramePayload_;
    std::size_t maxPacketSize_;
    std::uint8_t nextSequenceId_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::vector<std::uint8_t> partial_; // frames of a split packet joined so far
};

} // namespace qx::protocol
