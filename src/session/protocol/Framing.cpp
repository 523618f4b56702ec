/*
 * Splits outgoing packets into frames and joins received frames into packets. A caller fills the
 * span from receiveBuffer, reports the count to received, then calls nextPacket until it returns
 * nothing. Unread bytes lie from begin_ up to end_.
 */
#include "Framing.h"

#include "ByteReader.h"

#include <algorithm>
#include <cstring>

namespace qx::protocol {

void appendFrames(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> payload,
                  std::uint8_t& sequenceId, std::size_t maxFramePayload) {
    // The payload must not lie inside out, whose storage may move as it grows.
    writeFrames(payload, {}, sequenceId, maxFramePayload,
                [&out](std::span<const std::uint8_t> bytes) {
                    out.insert(out.end(), bytes.begin(), bytes.end());
                });
}

std::span<std::uint8_t> FrameAssembler::receiveBuffer(std::size_t atLeast) {
    if (begin_ == end_) {
        begin_ = end_ = 0;
    }
    if (buffer_.size() - end_ < atLeast) {
        // Move what is left to the front before growing, so the buffer stays
        // the size of the largest frame rather than of the whole stream.
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (buffer_.size() - end_ < atLeast) {
            // With end_ 10, size 16 and atLeast 20 this gives max(30, 32) = 32. Spans handed out
            // earlier may dangle afterwards.
            buffer_.resize(std::max(end_ + atLeast, 2 * buffer_.size()));
        }
    }
    return std::span(buffer_).subspan(end_);
}

void FrameAssembler::received(std::size_t count) {
    end_ += count;
}

std::optional<std::vector<std::uint8_t>> FrameAssembler::nextPacket() {
    while (end_ - begin_ >= 4) {
        const std::uint8_t* header = buffer_.data() + begin_;
        const std::size_t length =
            std::size_t{header[0]} | std::size_t{header[1]} << 8 | std::size_t{header[2]} << 16;
        // The subtraction cannot wrap: partial_ grows only by lengths that passed this test.
        if (length > maxFramePayload_ || header[3] != nextSequenceId_ ||
            length > maxPacketSize_ - partial_.size()) {
            ByteReader::malformed();
        }
        // begin_ has not moved, so the next call reads this header again.
        if (end_ - begin_ - 4 < length) {
            return std::nullopt;
        }
        ++nextSequenceId_;
        const std::uint8_t* body = header + 4;
        begin_ += 4 + length;
        // A full frame means more follows: with a maximum of 4, 8 bytes arrive as frames of 4, 4
        // and 0.
        if (length == maxFramePayload_) {
            partial_.insert(partial_.end(), body, body + length);
            continue;
        }
        std::vector<std::uint8_t> packet;
        if (partial_.empty()) {
            packet.assign(body, body + length);
        } else {
            partial_.insert(partial_.end(), body, body + length);
            packet = std::move(partial_);
            partial_.clear();
        }
        return packet;
    }
    return std::nullopt;
}

} // namespace qx::protocol
