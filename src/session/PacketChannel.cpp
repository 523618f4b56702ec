#include "PacketChannel.h"

namespace qx {
namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
}

PacketChannel::PacketChannel(std::unique_ptr<net::Transport> transport, std::size_t maxFramePayload)
    : transport_(std::move(transport)), maxFramePayload_(maxFramePayload),
      assembler_(maxFramePayload) {}

void PacketChannel::beginCommand() {
    assembler_.expectSequenceId(0);
}

void PacketChannel::send(std::span<const std::uint8_t> payload, net::Clock::time_point deadline) {
    std::uint8_t sequenceId = assembler_.nextSequenceId();
    outgoing_.clear();
    protocol::appendFrames(outgoing_, payload, sequenceId, maxFramePayload_);
    transport_->writeAll(outgoing_, deadline);
    assembler_.expectSequenceId(sequenceId);
    // A large statement's frames need not stay in memory once sent.
    if (outgoing_.capacity() > 4 * kReadChunk) {
        outgoing_ = {};
    }
}

std::vector<std::uint8_t> PacketChannel::receive(net::Clock::time_point deadline) {
    while (true) {
        if (auto packet = assembler_.nextPacket()) {
            return std::move(*packet);
        }
        auto buffer = assembler_.receiveBuffer(kReadChunk);
        assembler_.received(transport_->readSome(buffer, deadline));
    }
}

} // namespace qx
