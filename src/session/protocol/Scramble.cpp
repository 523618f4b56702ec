/*
 * Computes the password answers of the login methods as functions that keep no state between
 * calls. The two SHA scrambles hide a hash of the password under a mask made from its double hash
 * and the server's challenge, while the pre-4.1 one draws its bytes from a generator seeded by
 * both. An empty password gives an empty answer in these three. The remaining two functions send
 * the password itself, so even an empty one yields its closing NUL.
 */
#include "Scramble.h"

#include "../crypto/Crypto.h"

#include <algorithm>
#include <cmath>

namespace qx::protocol {
namespace {

constexpr std::size_t kNonceLength = 20;

std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The pseudo-random sequence of the pre-4.1 method.
class OldRandom {
public:
    OldRandom(std::uint32_t seed1, std::uint32_t seed2)
        : seed1_(seed1 % kMax), seed2_(seed2 % kMax) {}

    double next() {
        // The order matters, as seed2_ is made from the new seed1_: seeds 1 and 2 become 5 and 40.
        // The remainder keeps the result at least 0 and below 1.
        seed1_ = (seed1_ * 3 + seed2_) % kMax;
        seed2_ = (seed1_ + seed2_ + 33) % kMax;
        return static_cast<double>(seed1_) / static_cast<double>(kMax);
    }

private:
    static constexpr std::uint64_t kMax = 0x3FFFFFFF;
    std::uint64_t seed1_;
    std::uint64_t seed2_;
};

} // namespace

std::vector<std::uint8_t> nativePasswordScramble(std::span<const std::uint8_t> challenge,
                                                 std::string_view password) {
    if (password.empty()) {
        return {};
    }
    const auto stage1 = crypto::sha1({asBytes(password)});
    const auto stage2 = crypto::sha1({stage1});
    const auto mask =
        crypto::sha1({challenge.first(std::min(challenge.size(), kNonceLength)), stage2});

    std::vector<std::uint8_t> answer(stage1.size());
    for (std::size_t i = 0; i < answer.size(); ++i) {
        // A server that knows stage2 can build the same mask, undo the XOR to get stage1, and
        // check that its hash is stage2.
        answer[i] = stage1[i] ^ mask[i];
    }
    return answer;
}

std::array<std::uint32_t, 2> oldPasswordHash(std::string_view password) {
    // The low 31 bits only depend on low bits, so 32-bit arithmetic gives the
    // same words as the original's machine-word arithmetic.
    std::uint32_t nr = 1345345333u;
    std::uint32_t add = 7;
    std::uint32_t nr2 = 0x12345671u;
    for (char c : password) {
        // Blanks do not count, so "a b" and "ab" hash alike.
        if (c == ' ' || c == '\t') {
            continue;
        }
        // Through uint8_t first, because a signed char above 0x7F would turn into a huge value.
        const std::uint32_t value = static_cast<std::uint8_t>(c);
        nr ^= (((nr & 63) + add) * value) + (nr << 8);
        // Uses the nr just updated above, so the two lines cannot be swapped.
        nr2 += (nr2 << 8) ^ nr;
        add += value;
    }
    return {nr & 0x7FFFFFFFu, nr2 & 0x7FFFFFFFu};
}

std::vector<std::uint8_t> oldPasswordScramble(std::span<const std::uint8_t> challenge,
                                              std::string_view password) {
    if (password.empty()) {
        return {};
    }
    constexpr std::size_t kLength = 8;
    // After an old-password request the caller passes the full 20-byte challenge; this method uses
    // its first 8 bytes.
    const auto message = challenge.first(std::min(challenge.size(), kLength));
    const auto passwordHash = oldPasswordHash(password);
    const auto messageHash = oldPasswordHash(
        std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));

    OldRandom random(passwordHash[0] ^ messageHash[0], passwordHash[1] ^ messageHash[1]);
    std::vector<std::uint8_t> answer(kLength);
    for (auto& byte : answer) {
        // The draw gives 0 to 30, so each byte lies between 64 and 94.
        byte = static_cast<std::uint8_t>(std::floor(random.next() * 31) + 64);
    }
    // Has to be the ninth draw, after the eight above. It is below 32 and leaves bit 64 set, so no
    // answer byte becomes the NUL that ends it.
    const auto extra = static_cast<std::uint8_t>(std::floor(random.next() * 31));
    for (auto& byte : answer) {
        byte ^= extra;
    }
    answer.push_back(0);
    return answer;
}

std::vector<std::uint8_t> cachingSha2Scramble(std::span<const std::uint8_t> nonce,
                                              std::string_view password) {
    if (password.empty()) {
        return {};
    }
    const auto stage1 = crypto::sha256({asBytes(password)});
    const auto stage2 = crypto::sha256({stage1});
    // The double hash comes before the nonce here, the reverse of nativePasswordScramble; swapped,
    // the server would reject the answer.
    const auto mask = crypto::sha256({stage2, nonce.first(std::min(nonce.size(), kNonceLength))});
    std::vector<std::uint8_t> answer(stage1.size());
    for (std::size_t i = 0; i < answer.size(); ++i) {
        answer[i] = stage1[i] ^ mask[i];
    }
    return answer;
}

std::vector<std::uint8_t> nulTerminatedPassword(std::string_view password) {
    std::vector<std::uint8_t> out(password.begin(), password.end());
    out.push_back(0);
    return out;
}

std::optional<std::vector<std::uint8_t>> rsaEncryptedPassword(std::span<const std::uint8_t> nonce,
                                                              std::string_view password,
                                                              std::string_view publicKeyPem) {
    std::vector<std::uint8_t> message = nulTerminatedPassword(password);
    const auto mask = nonce.first(std::min(nonce.size(), kNonceLength));
    // An empty nonce would make the remainder below divide by zero.
    if (!mask.empty()) {
        for (std::size_t i = 0; i < message.size(); ++i) {
            // The closing NUL is masked too, and the mask repeats: with 20 bytes, message byte 20
            // meets mask byte 0 again.
            message[i] ^= mask[i % mask.size()];
        }
    }
    return crypto::rsaOaepEncrypt(publicKeyPem, message);
}

} // namespace qx::protocol
