#include "PacketChannel.h"

#include "EMyError.h"

#include <algorithm>

namespace qx {
namespace {
// Each read may fill all the free room of the receive buffer, and that room is
// never less than this. The buffer starts at this size and doubles only when a
// partial frame leaves less room than this, so a stream of small packets
// settles at 64 KiB and only a large packet grows it further.
constexpr std::size_t kMinReadRoom = 32 * 1024;
constexpr std::size_t kGatherLimit = 64 * 1024;
} // namespace

PacketChannel::PacketChannel(std::unique_ptr<net::Transport> transport, std::size_t maxFramePayload)
    : transport_(std::move(transport)), maxFramePayload_(maxFramePayload),
      assembler_(maxFramePayload) {}

void PacketChannel::beginCommand() {
    assembler_.expectSequenceId(0);
}

void PacketChannel::send(std::span<const std::uint8_t> head, std::span<const std::string_view> tail,
                         net::Clock::time_point deadline) {
    std::size_t remaining = head.size();
    for (const auto piece : tail) {
        remaining += piece.size();
    }
    // Headers and small pieces are gathered so a small packet is one write and
    // a script of many short lines goes out in large writes; a large piece is
    // written straight from the caller's memory, since copying it first would
    // double the memory of the largest thing this client ever sends.
    outgoing_.clear();
    const auto flush = [&] {
        if (!outgoing_.empty()) {
            transport_->writeAll(outgoing_, deadline);
            outgoing_.clear();
        }
    };
    const auto pieceAt = [&](std::size_t index) {
        if (index == 0) {
            return head;
        }
        const std::string_view piece = tail[index - 1];
        return std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    };

    std::uint8_t sequenceId = assembler_.nextSequenceId();
    std::size_t pieceIndex = 0;
    std::size_t pieceOffset = 0;
    while (true) {
        const std::size_t length = std::min(remaining, maxFramePayload_);
        const auto header = protocol::frameHeader(length, sequenceId++);
        outgoing_.insert(outgoing_.end(), header.begin(), header.end());
        for (std::size_t left = length; left > 0;) {
            const auto piece = pieceAt(pieceIndex);
            const auto part =
                piece.subspan(pieceOffset, std::min(left, piece.size() - pieceOffset));
            if (part.size() > kGatherLimit) {
                flush();
                transport_->writeAll(part, deadline);
            } else {
                outgoing_.insert(outgoing_.end(), part.begin(), part.end());
                if (outgoing_.size() >= kGatherLimit) {
                    flush();
                }
            }
            left -= part.size();
            pieceOffset += part.size();
            if (pieceOffset == piece.size()) {
                ++pieceIndex;
                pieceOffset = 0;
            }
        }
        remaining -= length;
        if (length < maxFramePayload_) {
            break;
        }
    }
    flush();
    assembler_.expectSequenceId(sequenceId);
}

std::vector<std::uint8_t> PacketChannel::receive(net::Clock::time_point deadline) {
    while (true) {
        if (auto packet = assembler_.nextPacket()) {
            return std::move(*packet);
        }
        auto buffer = assembler_.receiveBuffer(kMinReadRoom);
        assembler_.received(transport_->readSome(buffer, deadline));
    }
}

void PacketChannel::wrapTransport(const TransportWrapper& wrap) {
    if (assembler_.bufferedBytes() != 0) {
        throw EMyError(errors::kMalformedPacket, errors::kMalformedPacketText);
    }
    transport_ = wrap(std::move(transport_));
}

} // namespace qx
