#pragma once

#include "EMyError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qx::protocol {

// Reads the fields of one packet payload. Every read checks the bounds first:
// a field that would run past the end raises 2027 "Malformed packet", so a
// hostile or broken server can never make the client read outside the packet.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - position_; }
    bool atEnd() const { return remaining() == 0; }

    std::uint8_t peek() const {
        require(1);
        return bytes_[position_];
    }

    std::uint64_t fixedInt(std::size_t width) {
        require(width);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value |= std::uint64_t{bytes_[position_ + i]} << (8 * i);
        }
        position_ += width;
        return value;
    }

    std::span<const std::uint8_t> bytes(std::size_t count) {
        require(count);
        auto field = bytes_.subspan(position_, count);
        position_ += count;
        return field;
    }

    void skip(std::size_t count) { bytes(count); }

    std::span<const std::uint8_t> rest() { return bytes(remaining()); }

    // A string ended by a NUL byte, which is consumed but not returned.
    std::string_view nulString() {
        for (std::size_t end = position_; end < bytes_.size(); ++end) {
            if (bytes_[end] == 0) {
                auto text = view(bytes_.subspan(position_, end - position_));
                position_ = end + 1;
                return text;
            }
        }
        malformed();
    }

    // Length-encoded integer: 0xFB (NULL) is not valid here, nor is 0xFF.
    std::uint64_t lengthEncodedInt() {
        const std::uint8_t first = static_cast<std::uint8_t>(fixedInt(1));
        if (first < 0xFB) {
            return first;
        }
        switch (first) {
        case 0xFC:
            return fixedInt(2);
        case 0xFD:
            return fixedInt(3);
        case 0xFE:
            return fixedInt(8);
        default:
            malformed();
        }
    }

    std::string_view lengthEncodedString() {
        const std::uint64_t length = lengthEncodedInt();
        if (length > remaining()) {
            malformed();
        }
        return view(bytes(static_cast<std::size_t>(length)));
    }

    // A row value: 0xFB stands for NULL.
    std::optional<std::string_view> nullableLengthEncodedString() {
        if (peek() == 0xFB) {
            position_ += 1;
            return std::nullopt;
        }
        return lengthEncodedString();
    }

    static std::string_view view(std::span<const std::uint8_t> field) {
        return {reinterpret_cast<const char*>(field.data()), field.size()};
    }

    [[noreturn]] static void malformed() {
        throw EMyError(errors::kMalformedPacket, errors::kMalformedPacketText);
    }

private:
    void require(std::size_t count) const {
        if (count > remaining()) {
            malformed();
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

} // namespace qx::protocol
