#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qx::fuzz {

// Cuts a fuzz input into packet payloads. The input is read as MySQL frames
// (3-byte length, sequence id, payload) so that bytes recorded from a real
// server are seeds as they stand; the sequence id is ignored and a length that
// runs past the end takes what is left, so every input gives some packets.
std::vector<std::span<const std::uint8_t>> splitFrames(std::span<const std::uint8_t> input);

} // namespace qx::fuzz
