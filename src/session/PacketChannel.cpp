#include "PacketChannel.h"

#include "EMyError.h"

#include <algorithm>
#include <cstring>

namespace qx {
namespace {
// Each read may fill all the free room of the receive buffer, and that room is
// never less than this. The buffer starts at this size and doubles only when a
// partial frame leaves less room than this, so a stream of small packets
// settles at 64 KiB and only a large packet grows it further.
constexpr std::size_t kMinReadRoom = 32 * 1024;
constexpr std::size_t kGatherLimit = 64 * 1024;
} // namespace

PacketChannel::PacketChannel(std::unique_ptr<net::Transport> transport, std::size_t maxFramePayload,
                             net::NowSource now)
    : transport_(std::move(transport)), maxFramePayload_(maxFramePayload),
      assembler_(maxFramePayload), now_(std::move(now)), silentSince_(now_()) {}

void PacketChannel::beginCommand() {
    assembler_.expectSequenceId(0);
}

void PacketChannel::send(std::span<const std::uint8_t> head, std::span<const std::string_view> tail,
                         net::Clock::time_point deadline) {
    // Headers and small parts are gathered so a small packet is one write and
    // a script of many short lines goes out in large writes; a large part is
    // written straight from the caller's memory, since copying it first would
    // double the memory of the largest thing this client ever sends.
    outgoing_.clear();
    // A write waits only while the server does not take the bytes; the watch
    // is asked between the pieces.
    const auto flush = [&] {
        if (!outgoing_.empty()) {
            write(outgoing_, deadline);
            outgoing_.clear();
        }
    };
    std::uint8_t sequenceId = assembler_.nextSequenceId();
    protocol::writeFrames(head, tail, sequenceId, maxFramePayload_,
                          [&](std::span<const std::uint8_t> bytes) {
                              if (bytes.size() > kGatherLimit) {
                                  flush();
                                  write(bytes, deadline);
                                  return;
                              }
                              const std::size_t gathered = outgoing_.size();
                              outgoing_.resize(gathered + bytes.size());
                              std::memcpy(outgoing_.data() + gathered, bytes.data(), bytes.size());
                              if (outgoing_.size() >= kGatherLimit) {
                                  flush();
                              }
                          });
    flush();
    assembler_.expectSequenceId(sequenceId);
    silentSince_ = now_();
}

// A write waits only while the other end does not take the bytes (a full
// window over a path gone dark); where the stream can stop part way, that
// wait is taken in steps, so the watch is asked as during a read.
void PacketChannel::write(std::span<const std::uint8_t> bytes, net::Clock::time_point deadline) {
    keepWaitingOrStop();
    if (watch_ == nullptr || !transport_->writesInPart()) {
        transport_->writeAll(bytes, deadline);
        return;
    }
    while (!bytes.empty()) {
        const auto step = std::min(deadline, now_() + WaitWatch::kStep);
        try {
            bytes = bytes.subspan(transport_->writeSome(bytes, step));
        } catch (const net::TransportError& error) {
            if (error.kind() != net::TransportError::Kind::TimedOut || step >= deadline ||
                now_() < step) {
                throw;
            }
            keepWaitingOrStop();
        }
    }
}

std::vector<std::uint8_t> PacketChannel::receive(net::Clock::time_point deadline) {
    while (true) {
        if (auto packet = assembler_.nextPacket()) {
            return std::move(*packet);
        }
        auto buffer = assembler_.receiveBuffer(kMinReadRoom);
        assembler_.received(readSome(buffer, deadline));
        silentSince_ = now_();
    }
}

// A read waits in steps, so the watch is asked while the server is silent. A
// step that ran out has read nothing, and the next one goes on where it
// stood. A transport that gives up before its step is over has a reason of
// its own, which stands.
std::size_t PacketChannel::readSome(std::span<std::uint8_t> buffer,
                                    net::Clock::time_point deadline) {
    if (watch_ == nullptr) {
        return transport_->readSome(buffer, deadline);
    }
    while (true) {
        keepWaitingOrStop();
        const auto step = std::min(deadline, now_() + WaitWatch::kStep);
        try {
            return transport_->readSome(buffer, step);
        } catch (const net::TransportError& error) {
            const auto now = now_();
            if (error.kind() != net::TransportError::Kind::TimedOut || step >= deadline ||
                now < step) {
                throw;
            }
        }
    }
}

void PacketChannel::keepWaitingOrStop() {
    if (watch_ != nullptr && !watch_->keepWaiting(silentSince_)) {
        throw net::TransportError(net::TransportError::Kind::Stopped, 0);
    }
}

void PacketChannel::wrapTransport(const TransportWrapper& wrap) {
    if (assembler_.bufferedBytes() != 0) {
        throw EMyError(errors::kMalformedPacket, errors::kMalformedPacketText);
    }
    transport_ = wrap(std::move(transport_));
}

} // namespace qx
