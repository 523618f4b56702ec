#include "Ed25519.h"

#include <algorithm>

namespace qx::crypto {
namespace {

// ---- The field: integers modulo p = 2^255 - 19 ----------------------------
//
// A number is 16 limbs of 16 bits, least significant first, each held in a
// signed 64-bit integer so sums, differences and products of limbs need no
// carry until normalised. Limb 16 would weigh 2^256, which is 38 modulo p.
using Field = std::array<std::int64_t, 16>;

constexpr int kLimbBits = 16;
constexpr std::int64_t kWrap = 38; // 2^256 mod p

void carry(Field& a) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::int64_t over = a[i] >> kLimbBits; // arithmetic: floor for negatives
        a[i] -= over << kLimbBits;
        if (i + 1 < a.size()) {
            a[i + 1] += over;
        } else {
            a[0] += kWrap * over;
        }
    }
}

Field add(const Field& a, const Field& b) {
    Field sum{};
    for (std::size_t i = 0; i < sum.size(); ++i) {
        sum[i] = a[i] + b[i];
    }
    return sum;
}

Field subtract(const Field& a, const Field& b) {
    Field difference{};
    for (std::size_t i = 0; i < difference.size(); ++i) {
        difference[i] = a[i] - b[i];
    }
    return difference;
}

Field multiply(const Field& a, const Field& b) {
    std::array<std::int64_t, 31> wide{};
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) {
            wide[i + j] += a[i] * b[j];
        }
    }
    Field product{};
    for (std::size_t i = 0; i < product.size(); ++i) {
        product[i] = wide[i] + (i + 16 < wide.size() ? kWrap * wide[i + 16] : 0);
    }
    carry(product);
    carry(product);
    return product;
}

// a^(p-2) = 1/a (Fermat). p - 2 = 2^255 - 21: every bit from 254 down is set
// except bits 4 and 2.
Field invert(const Field& a) {
    Field result = a;
    for (int bit = 253; bit >= 0; --bit) {
        result = multiply(result, result);
        if (bit != 4 && bit != 2) {
            result = multiply(result, a);
        }
    }
    return result;
}

// Exchanges a and b when swap is 1, without a branch on it.
void conditionalSwap(Field& a, Field& b, std::int64_t swap) {
    const std::int64_t mask = -swap;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::int64_t t = mask & (a[i] ^ b[i]);
        a[i] ^= t;
        b[i] ^= t;
    }
}

Field fromBytes(const std::array<std::uint8_t, 32>& bytes) {
    Field a{};
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = bytes[2 * i] | (static_cast<std::int64_t>(bytes[2 * i + 1]) << 8);
    }
    a[15] &= 0x7FFF;
    return a;
}

// The unique representative below p, 32 bytes little-endian.
std::array<std::uint8_t, 32> toBytes(Field a) {
    carry(a);
    carry(a);
    carry(a);
    // Now 0 <= a < 2^256; subtracting p at most twice brings it below p.
    for (int round = 0; round < 2; ++round) {
        Field reduced{};
        reduced[0] = a[0] - 0xFFED;
        for (std::size_t i = 1; i < 15; ++i) {
            reduced[i] = a[i] - 0xFFFF - ((reduced[i - 1] >> kLimbBits) & 1);
            reduced[i - 1] &= 0xFFFF;
        }
        reduced[15] = a[15] - 0x7FFF - ((reduced[14] >> kLimbBits) & 1);
        reduced[14] &= 0xFFFF;
        const std::int64_t borrow = (reduced[15] >> kLimbBits) & 1;
        conditionalSwap(a, reduced, 1 - borrow);
    }
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < a.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(a[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>((a[i] >> 8) & 0xFF);
    }
    return bytes;
}

// ---- The curve: -x^2 + y^2 = 1 + d x^2 y^2 ---------------------------------
//
// Points in extended coordinates (X : Y : Z : T), x = X/Z, y = Y/Z, xy = T/Z.
struct Point {
    Field X, Y, Z, T;
};

// d = -121665/121666, and the base point B (x even, y = 4/5), little-endian.
constexpr std::array<std::uint8_t, 32> kCurveD{
    0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41, 0x41, 0x4d, 0x0a, 0x70, 0x00,
    0x98, 0xe8, 0x79, 0x77, 0x79, 0x40, 0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52};
constexpr std::array<std::uint8_t, 32> kBaseX{
    0x1a, 0xd5, 0x25, 0x8f, 0x60, 0x2d, 0x56, 0xc9, 0xb2, 0xa7, 0x25, 0x95, 0x60, 0xc7, 0x2c, 0x69,
    0x5c, 0xdc, 0xd6, 0xfd, 0x31, 0xe2, 0xa4, 0xc0, 0xfe, 0x53, 0x6e, 0xcd, 0xd3, 0x36, 0x69, 0x21};
constexpr std::array<std::uint8_t, 32> kBaseY{
    0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};

Field one() {
    Field a{};
    a[0] = 1;
    return a;
}

// RFC 8032 5.1.4's addition; it also doubles a point added to itself.
Point addPoints(const Point& p, const Point& q) {
    const Field twiceD = add(fromBytes(kCurveD), fromBytes(kCurveD));
    const Field a = multiply(subtract(p.Y, p.X), subtract(q.Y, q.X));
    const Field b = multiply(add(p.Y, p.X), add(q.Y, q.X));
    const Field c = multiply(multiply(p.T, twiceD), q.T);
    const Field d = multiply(add(p.Z, p.Z), q.Z);
    const Field e = subtract(b, a);
    const Field f = subtract(d, c);
    const Field g = add(d, c);
    const Field h = add(b, a);
    return {multiply(e, f), multiply(g, h), multiply(f, g), multiply(e, h)};
}

void conditionalSwap(Point& p, Point& q, std::int64_t swap) {
    conditionalSwap(p.X, q.X, swap);
    conditionalSwap(p.Y, q.Y, swap);
    conditionalSwap(p.Z, q.Z, swap);
    conditionalSwap(p.T, q.T, swap);
}

// scalar * B, the same steps whatever the scalar's bits (a ladder: the
// secret scalar comes from the password).
Point timesBase(const std::array<std::uint8_t, 32>& scalar) {
    const Field x = fromBytes(kBaseX);
    const Field y = fromBytes(kBaseY);
    Point sum{{}, one(), one(), {}}; // the neutral point (0, 1)
    Point base{x, y, one(), multiply(x, y)};
    for (int bit = 255; bit >= 0; --bit) {
        const std::int64_t set = (scalar[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1;
        conditionalSwap(sum, base, set);
        base = addPoints(base, sum);
        sum = addPoints(sum, sum);
        conditionalSwap(sum, base, set);
    }
    return sum;
}

// RFC 8032 5.1.2: y, with the lowest bit of x in the top bit.
std::array<std::uint8_t, 32> encode(const Point& p) {
    const Field inverseZ = invert(p.Z);
    std::array<std::uint8_t, 32> bytes = toBytes(multiply(p.Y, inverseZ));
    const std::uint8_t xOdd = toBytes(multiply(p.X, inverseZ))[0] & 1;
    bytes[31] = static_cast<std::uint8_t>(bytes[31] | (xOdd << 7));
    return bytes;
}

// ---- Scalars modulo L = 2^252 + 27742317777372353535851937790883648493 ----
//
// Little-endian bytes; reduced a bit at a time, most significant first, as in
// long division: slow beside the curve's work, and plain to check.
constexpr std::array<std::uint8_t, 32> kOrderL{
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

using Scalar = std::array<std::uint8_t, 32>;

template <std::size_t N> Scalar reduceModL(const std::array<std::uint8_t, N>& number) {
    // remainder < L < 2^253 fits 32 bytes; doubled it fits 33.
    std::array<std::uint8_t, 33> remainder{};
    for (int bit = static_cast<int>(N * 8) - 1; bit >= 0; --bit) {
        unsigned carried = (number[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1U;
        for (std::uint8_t& byte : remainder) {
            const unsigned doubled = (static_cast<unsigned>(byte) << 1) | carried;
            byte = static_cast<std::uint8_t>(doubled & 0xFF);
            carried = doubled >> 8;
        }
        // remainder >= L: subtract it (compared from the top byte down).
        bool atLeastL = remainder[32] != 0;
        if (!atLeastL) {
            atLeastL = true;
            for (int i = 31; i >= 0; --i) {
                const auto index = static_cast<std::size_t>(i);
                if (remainder[index] != kOrderL[index]) {
                    atLeastL = remainder[index] > kOrderL[index];
                    break;
                }
            }
        }
        if (atLeastL) {
            int borrow = 0;
            for (std::size_t i = 0; i < remainder.size(); ++i) {
                const int l = i < kOrderL.size() ? kOrderL[i] : 0;
                int difference = remainder[i] - l - borrow;
                borrow = difference < 0 ? 1 : 0;
                remainder[i] = static_cast<std::uint8_t>(difference + (borrow << 8));
            }
        }
    }
    Scalar reduced{};
    std::copy_n(remainder.begin(), reduced.size(), reduced.begin());
    return reduced;
}

// (a * b + c) mod L.
Scalar multiplyAddModL(const Scalar& a, const Scalar& b, const Scalar& c) {
    std::array<std::uint64_t, 64> wide{};
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) {
            wide[i + j] += static_cast<std::uint64_t>(a[i]) * b[j];
        }
        wide[i] += c[i];
    }
    std::array<std::uint8_t, 64> bytes{};
    std::uint64_t carried = 0;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const std::uint64_t value = wide[i] + carried;
        bytes[i] = static_cast<std::uint8_t>(value & 0xFF);
        carried = value >> 8;
    }
    return reduceModL(bytes);
}

// ---- Signing (RFC 8032 5.1.5 and 5.1.6) -----------------------------------

struct KeyPair {
    Scalar secret;                         // s: the hash's first half, clamped
    std::array<std::uint8_t, 32> nonceKey; // prefix: its second half
    std::array<std::uint8_t, 32> publicKey;
};

KeyPair keyPair(ByteSpan password) {
    const Sha512Digest hash = sha512({password});
    KeyPair keys{};
    std::copy_n(hash.begin(), 32, keys.secret.begin());
    std::copy_n(hash.begin() + 32, 32, keys.nonceKey.begin());
    keys.secret[0] &= 0xF8;
    keys.secret[31] &= 0x7F;
    keys.secret[31] |= 0x40;
    keys.publicKey = encode(timesBase(keys.secret));
    return keys;
}

} // namespace

Ed25519PublicKey ed25519PublicKey(ByteSpan password) {
    return keyPair(password).publicKey;
}

Ed25519Signature ed25519Sign(ByteSpan password, ByteSpan message) {
    const KeyPair keys = keyPair(password);
    const Scalar r = reduceModL(sha512({keys.nonceKey, message}));
    const auto rEncoded = encode(timesBase(r));
    const Scalar k = reduceModL(sha512({rEncoded, keys.publicKey, message}));
    const Scalar s = multiplyAddModL(k, keys.secret, r);
    Ed25519Signature signature{};
    std::copy(rEncoded.begin(), rEncoded.end(), signature.begin());
    std::copy(s.begin(), s.end(), signature.begin() + 32);
    return signature;
}

} // namespace qx::crypto
