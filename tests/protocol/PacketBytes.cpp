/*
 * Builds server packets in layers: low-byte-first integers and length-prefixed strings are joined
 * by concat into payloads, and frame puts the length and sequence id in front. The payload
 * builders add no header, so a caller passes each result through frame with the next sequence id.
 * No state is kept between calls. The order of the parts inside each builder is the order on the
 * wire.
 */
#include "PacketBytes.h"

#include <stdexcept>

namespace qx::test {

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Takes two digits at a time and ignores an odd last one: "0a001" gives 0A 00.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string toHex(const Bytes& data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : data) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes int2(std::uint16_t value) {
    return {std::uint8_t(value), std::uint8_t(value >> 8)};
}
Bytes int3(std::uint32_t value) {
    return {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16)};
}
Bytes int4(std::uint32_t value) {
    return {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
            std::uint8_t(value >> 24)};
}

// A single length byte works only below 251: from 0xFB up, the first byte means NULL or a longer
// length form, so longer text is refused.
Bytes lenencString(std::string_view text) {
    if (text.size() >= 251) {
        throw std::invalid_argument("test strings are short");
    }
    return concat({{std::uint8_t(text.size())}, bytes(text)});
}

Bytes frame(std::uint8_t sequenceId, const Bytes& payload) {
    return concat({int3(static_cast<std::uint32_t>(payload.size())), {sequenceId}, payload});
}

// The challenge travels as its first 8 bytes and the rest; 21 counts the 20 bytes of kChallenge
// plus the closing zero. A challenge shorter than 8 makes substr throw.
Bytes greetingPayload(std::uint32_t capabilities, std::string_view method,
                      std::string_view challenge) {
    const bool pluginAuth = (capabilities & 0x00080000) != 0;
    return concat({{10},
                   bytes("5.5.5-10.11.19-MariaDB"),
                   {0},
                   int4(42),
                   bytes(challenge.substr(0, 8)),
                   {0},
                   int2(std::uint16_t(capabilities)),
                   {8},
                   int2(0x0002),
                   int2(std::uint16_t(capabilities >> 16)),
                   {21},
                   Bytes(10, 0),
                   bytes(challenge.substr(8)),
                   {0},
                   pluginAuth ? bytes(method) : Bytes{},
                   pluginAuth ? Bytes{0} : Bytes{}});
}

// The row count is cut to one byte, so it has to stay below 251 to be read back as given.
Bytes okPayload(std::uint16_t status, std::uint64_t affectedRows) {
    return concat({{0x00, std::uint8_t(affectedRows), 0x00}, int2(status), int2(0)});
}

// Warnings come before the status here, the reverse of okPayload.
Bytes eofPayload(std::uint16_t status) {
    return concat({{0xFE}, int2(0), int2(status)});
}

Bytes errorPayload(std::uint16_t code, std::string_view message, std::string_view state) {
    return concat({{0xFF}, int2(code), bytes("#"), bytes(state), bytes(message)});
}

// 0x0C is the size of the fixed fields that follow it: 2 + 4 + 1 + 2 + 1 + 2 = 12.
Bytes columnPayload(std::string_view name) {
    return concat({lenencString("def"),
                   lenencString("velmora"),
                   lenencString("t"),
                   lenencString("t"),
                   lenencString(name),
                   lenencString(name),
                   {0x0C},
                   int2(8),
                   int4(20),
                   {0xFD},
                   int2(0),
                   {0},
                   int2(0)});
}

// NULL becomes the lone byte FB, while "" becomes the length byte 00, so the two stay distinct.
Bytes rowPayload(std::initializer_list<const char*> values) {
    Bytes out;
    for (const char* value : values) {
        const Bytes field = value == nullptr ? Bytes{0xFB} : lenencString(value);
        out.insert(out.end(), field.begin(), field.end());
    }
    return out;
}

} // namespace qx::test
