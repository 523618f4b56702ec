#pragma once

#include "WaitWatch.h"
#include "net/Transport.h"
#include "protocol/Framing.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace qx {

// Packets over a transport: frames what is sent, reassembles what arrives, and
// keeps the sequence ids of one command exchange in step.
class PacketChannel {
public:
    // now: the clock the deadlines passed in count on (a simulation's, in tests).
    explicit PacketChannel(std::unique_ptr<net::Transport> transport,
                           std::size_t maxFramePayload = protocol::kMaxFramePayload,
                           net::NowSource now = net::Clock::now);

    // A new command starts its exchange at sequence id 0.
    void beginCommand();

    // Sends one packet whose payload is head followed by the tail pieces in
    // order. The pieces are framed where they lie: a long statement text held
    // as lines goes out without ever being joined into one buffer.
    void send(std::span<const std::uint8_t> head, std::span<const std::string_view> tail,
              net::Clock::time_point deadline);
    void send(std::span<const std::uint8_t> payload, net::Clock::time_point deadline) {
        send(payload, {}, deadline);
    }
    std::vector<std::uint8_t> receive(net::Clock::time_point deadline);

    // Puts a layer (TLS) between the packets and the byte stream: wrap gets
    // the current transport and returns the one to use from now on. Bytes the
    // server sent beyond the last packet were sent before the layer started and
    // must not be read as if they came through it, so they are refused as a
    // malformed exchange (2027) before wrap is called. If wrap throws, the
    // channel has no transport left and is only fit to be dropped.
    using TransportWrapper =
        std::function<std::unique_ptr<net::Transport>(std::unique_ptr<net::Transport>)>;
    void wrapTransport(const TransportWrapper& wrap);

    // From now on every wait asks the watch at least every WaitWatch::kStep
    // whether to go on; null: waits run to their deadlines. A wait the watch
    // ends throws TransportError Stopped, and the channel is only fit to be
    // dropped then (a write may have gone out in part).
    void watchWaits(WaitWatch* watch) { watch_ = watch; }

private:
    std::size_t readSome(std::span<std::uint8_t> buffer, net::Clock::time_point deadline);
    void write(std::span<const std::uint8_t> bytes, net::Clock::time_point deadline);
    void keepWaitingOrStop();

    std::unique_ptr<net::Transport> transport_;
    std::size_t maxFramePayload_;
    protocol::FrameAssembler assembler_;
    std::vector<std::uint8_t> outgoing_;
    net::NowSource now_;
    WaitWatch* watch_ = nullptr;
    net::Clock::time_point silentSince_;
};

} // namespace qx
