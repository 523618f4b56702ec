#pragma once

#include "net/Transport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qx::fuzz {

// How the replayed server behaves beyond the bytes it sends.
struct ReplayOptions {
    std::size_t chunk = 1 << 16; // most bytes one read hands over
    // What the client meets after the last byte: an orderly close, or a
    // server that stays silent until the deadline.
    net::TransportError::Kind endOfStream = net::TransportError::Kind::Closed;
};

// A transport factory that replays one byte stream per connect, in order, as
// if a server sent it; what the client writes is taken and dropped. With no
// stream left, connecting fails as if nothing listened. The streams must
// outlive every transport the factory makes.
net::TransportFactory replayFactory(std::vector<std::span<const std::uint8_t>> streams,
                                    ReplayOptions options);

// Reads a session fuzz input: one option byte, then the server's streams for
// successive connections separated by kReconnectMarker.
struct SessionInput {
    ReplayOptions options;
    std::vector<std::span<const std::uint8_t>> streams;
};
SessionInput parseSessionInput(std::span<const std::uint8_t> input);

inline constexpr std::uint8_t kReconnectMarker[] = {'Q', 'X', '-', 'R', 'E', 'C', 'O', 'N'};

} // namespace qx::fuzz
