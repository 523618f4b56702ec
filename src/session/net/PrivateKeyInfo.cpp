#include "PrivateKeyInfo.h"

#include <algorithm>
#include <array>

namespace qx::net {
namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kObjectIdentifier = 0x06;
constexpr std::uint8_t kOctetString = 0x04;

// The contents of the object identifiers, without tag and length.
constexpr std::array<std::uint8_t, 9> kRsaEncryption = {
    0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}; // 1.2.840.113549.1.1.1
constexpr std::array<std::uint8_t, 7> kEcPublicKey = {0x2A, 0x86, 0x48, 0xCE,
                                                      0x3D, 0x02, 0x01}; // 1.2.840.10045.2.1

// Reads DER element by element: tag, definite length, contents.
class DerReader {
public:
    explicit DerReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

    bool empty() const { return rest_.empty(); }

    // The contents of the next element if it has the tag; nullopt when it has
    // another one or its length does not fit in what is left.
    std::optional<std::span<const std::uint8_t>> take(std::uint8_t tag) {
        if (rest_.size() < 2 || rest_[0] != tag) {
            return std::nullopt;
        }
        std::size_t length = rest_[1];
        std::size_t header = 2;
        if (length & 0x80) {
            // Long form: 1 to 4 length bytes; 0x80 alone (indefinite) is
            // not DER.
            const std::size_t count = length & 0x7F;
            if (count == 0 || count > 4 || rest_.size() < 2 + count) {
                return std::nullopt;
            }
            length = 0;
            for (std::size_t i = 0; i < count; ++i) {
                length = (length << 8) | rest_[2 + i];
            }
            header += count;
        }
        if (length > rest_.size() - header) {
            return std::nullopt;
        }
        const auto contents = rest_.subspan(header, length);
        rest_ = rest_.subspan(header + length);
        return contents;
    }

private:
    std::span<const std::uint8_t> rest_;
};

template <std::size_t N>
bool sameIdentifier(std::span<const std::uint8_t> contents,
                    const std::array<std::uint8_t, N>& oid) {
    return std::equal(contents.begin(), contents.end(), oid.begin(), oid.end());
}

} // namespace

std::optional<PrivateKeyInfo> readPrivateKeyInfo(std::span<const std::uint8_t> der) {
    DerReader outer(der);
    const auto info = outer.take(kSequence);
    if (!info || !outer.empty()) {
        return std::nullopt;
    }
    DerReader fields(*info);
    const auto version = fields.take(kInteger);
    // Version 0 (v1) or 1 (v2, which may add the public key after the key).
    if (!version || version->size() != 1 || (*version)[0] > 1) {
        return std::nullopt;
    }
    const auto algorithmIdentifier = fields.take(kSequence);
    if (!algorithmIdentifier) {
        return std::nullopt;
    }
    const auto algorithm = DerReader(*algorithmIdentifier).take(kObjectIdentifier);
    const auto privateKey = fields.take(kOctetString);
    if (!algorithm || !privateKey) {
        return std::nullopt;
    }
    const KeyAlgorithm kind = sameIdentifier(*algorithm, kRsaEncryption) ? KeyAlgorithm::Rsa
                              : sameIdentifier(*algorithm, kEcPublicKey)
                                  ? KeyAlgorithm::EllipticCurve
                                  : KeyAlgorithm::Other;
    return PrivateKeyInfo{kind, *privateKey};
}

} // namespace qx::net
