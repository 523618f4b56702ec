#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qx::protocol {

using Sha1Digest = std::array<std::uint8_t, 20>;

// SHA-1 as FIPS 180-4 defines it; the native password method is built on it.
class Sha1 {
public:
    Sha1();
    void update(std::span<const std::uint8_t> bytes);
    Sha1Digest finish();

    static Sha1Digest of(std::span<const std::uint8_t> bytes);

private:
    void processBlock(const std::uint8_t* block);

    std::array<std::uint32_t, 5> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t totalBytes_ = 0;
};

} // namespace qx::protocol
