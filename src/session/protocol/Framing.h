#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qx::protocol {

// The largest payload one frame carries. A payload of this size or more is split
// into frames of this size, and a payload that is an exact multiple of it is
// followed by an empty frame so the receiver knows where it ends. Tests pass a
// small size to exercise the split with small data.
inline constexpr std::size_t kMaxFramePayload = 0xFFFFFF;

// Appends the frames of one packet (3-byte length, 1-byte sequence id, payload)
// to out, advancing sequenceId once per frame.
void appendFrames(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> payload,
                  std::uint8_t& sequenceId, std::size_t maxFramePayload = kMaxFramePayload);

// Joins received frames into packets. Bytes go in as they arrive; a packet comes
// out once its last frame is complete. Every frame must carry the expected
// sequence id, else 2027 "Malformed packet" is raised.
class FrameAssembler {
public:
    explicit FrameAssembler(std::size_t maxFramePayload = kMaxFramePayload)
        : maxFramePayload_(maxFramePayload) {}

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
    std::uint8_t nextSequenceId_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::vector<std::uint8_t> partial_; // frames of a split packet joined so far
};

} // namespace qx::protocol
