/*
 * Walks the input from front to back and cuts it into views of the caller's bytes, so the input
 * must outlive the result.
 */
#include "FuzzPackets.h"

#include <algorithm>

namespace qx::fuzz {

std::vector<std::span<const std::uint8_t>> splitFrames(std::span<const std::uint8_t> input) {
    std::vector<std::span<const std::uint8_t>> packets;
    // Fewer than four bytes left cannot hold a header and are dropped.
    while (input.size() >= 4) {
        // Least significant byte first: 05 01 00 gives 5 + 256 = 261.
        const std::size_t length =
            std::size_t{input[0]} | std::size_t{input[1]} << 8 | std::size_t{input[2]} << 16;
        input = input.subspan(4);
        const std::size_t taken = std::min(length, input.size());
        packets.push_back(input.first(taken));
        input = input.subspan(taken);
    }
    return packets;
}

} // namespace qx::fuzz
