/*
 * Plays prepared server bytes to a client in place of a network connection. parseSessionInput
 * turns a fuzz input into replay options and one stream per connection, and replayFactory takes
 * both and builds a transport for each connect. The streams stay views into the input until
 * readSome copies bytes into the reader's buffer.
 */
#include "ReplayTransport.h"

#include <algorithm>
#include <cstring>

namespace qx::fuzz {
namespace {

using net::TransportError;

class ReplayTransport final : public net::Transport {
public:
    ReplayTransport(std::span<const std::uint8_t> stream, ReplayOptions options)
        : stream_(stream), options_(options) {}

    // Writing starts to fail once the last byte has been read, and only if the stream ends in a
    // close; with a timeout ending, writes go on succeeding.
    void writeAll(std::span<const std::uint8_t>, net::Clock::time_point) override {
        // A server that has hung up no longer takes bytes.
        if (stream_.empty() && options_.endOfStream == TransportError::Kind::Closed) {
            throw TransportError(TransportError::Kind::Closed, 32);
        }
    }

    std::size_t readSome(std::span<std::uint8_t> buffer, net::Clock::time_point) override {
        if (stream_.empty()) {
            throw TransportError(options_.endOfStream, 0);
        }
        // With 10 bytes left, a chunk of 4 and a large buffer, three reads give 4, 4 and 2 bytes.
        const std::size_t count = std::min({buffer.size(), stream_.size(), options_.chunk});
        std::memcpy(buffer.data(), stream_.data(), count);
        stream_ = stream_.subspan(count);
        return count;
    }

private:
    std::span<const std::uint8_t> stream_;
    ReplayOptions options_;
};

} // namespace

net::TransportFactory replayFactory(std::vector<std::span<const std::uint8_t>> streams,
                                    ReplayOptions options) {
    // Shared, so that copies of the factory draw on one list and no stream is played twice.
    auto remaining =
        std::make_shared<std::vector<std::span<const std::uint8_t>>>(std::move(streams));
    // Reversed so that taking from the back hands the streams out in their original order.
    std::reverse(remaining->begin(), remaining->end());
    return [remaining, options](const std::string&, std::uint16_t,
                                net::Clock::time_point) -> std::unique_ptr<net::Transport> {
        if (remaining->empty()) {
            throw TransportError(TransportError::Kind::ConnectFailed, 111);
        }
        auto stream = remaining->back();
        remaining->pop_back();
        return std::make_unique<ReplayTransport>(stream, options);
    };
}

SessionInput parseSessionInput(std::span<const std::uint8_t> input) {
    SessionInput parsed;
    if (input.empty()) {
        // No streams at all, so a factory built from this fails at its first connect.
        return parsed;
    }
    // Small reads reach the reassembly paths that a real server's large
    // segments rarely do.
    static constexpr std::size_t kChunks[] = {1 << 16, 1, 2, 3, 4, 5, 7, 11, 64, 1000};
    const std::uint8_t option = input[0];
    // The low four bits wrap round the ten sizes: option 0x1C gives 12 % 10 = 2, so reads of 2
    // bytes, and its bit 0x10 makes the stream end in a timeout.
    parsed.options.chunk = kChunks[(option & 0x0F) % std::size(kChunks)];
    parsed.options.endOfStream =
        (option & 0x10) ? TransportError::Kind::TimedOut : TransportError::Kind::Closed;
    input = input.subspan(1);
    const std::span<const std::uint8_t> marker(kReconnectMarker);
    while (true) {
        const auto found = std::search(input.begin(), input.end(), marker.begin(), marker.end());
        const auto length = static_cast<std::size_t>(found - input.begin());
        // What follows the last marker is a stream too, even when empty: an input of only the
        // option byte gives one empty stream.
        parsed.streams.push_back(input.first(length));
        if (found == input.end()) {
            return parsed;
        }
        input = input.subspan(length + marker.size());
    }
}

} // namespace qx::fuzz
