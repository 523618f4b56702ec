#include "PacketChannel.h"

namespace qx {
namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kGatherLimit = 64 * 1024;
} // namespace

PacketChannel::PacketChannel(std::unique_ptr<net::Transport> transport, std::size_t maxFramePayload)
    : transport_(std::move(transport)), maxFramePayload_(maxFramePayload),
      assembler_(maxFramePayload) {}

void PacketChannel::beginCommand() {
    assembler_.expectSequenceId(0);
}

void PacketChannel::send(std::span<const std::uint8_t> payload, net::Clock::time_point deadline) {
    std::uint8_t sequenceId = assembler_.nextSequenceId();
    // Headers and small bodies are gathered so a small packet is one write; a
    // large body (a long statement text) is written straight from the caller's
    // buffer, since copying it into frames first would double the memory and the
    // page faults of the largest thing this client ever sends.
    outgoing_.clear();
    protocol::forEachFrame(
        payload, sequenceId, maxFramePayload_,
        [&](const protocol::FrameHeader& header, std::span<const std::uint8_t> body) {
            outgoing_.insert(outgoing_.end(), header.begin(), header.end());
            if (body.size() <= kGatherLimit) {
                outgoing_.insert(outgoing_.end(), body.begin(), body.end());
                return;
            }
            transport_->writeAll(outgoing_, deadline);
            outgoing_.clear();
            transport_->writeAll(body, deadline);
        });
    if (!outgoing_.empty()) {
        transport_->writeAll(outgoing_, deadline);
    }
    assembler_.expectSequenceId(sequenceId);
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
