/*
 * Translates server messages between the mixed form of GBK bytes and hex escapes and plain UTF-8.
 * Reading cuts the message at its escapes and converts the GBK runs between them, while writing
 * goes one character at a time and falls back to an escape where GBK has no match. Both directions
 * use the same escape layout, four digits or a plus sign and six.
 */
#include "ServerText.h"

#include "GbkText.h"
#include "TextEncoding.h"

#include <cstdint>
#include <optional>

namespace qx {
namespace {

constexpr std::uint32_t kLastLatin1 = 0xFF;
constexpr std::uint32_t kLastCodePoint = 0x10FFFF;

std::optional<std::uint32_t> upperHex(std::string_view digits) {
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (c >= '0' && c <= '9') {
            value = value * 16 + static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            value = value * 16 + static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return value;
}

// The escape at the start of text and its length, or nullopt when the text
// does not start with one.
struct Escape {
    std::uint32_t CodePoint;
    std::size_t Length;
};

std::optional<Escape> escapeAt(std::string_view text) {
    // Five is the shortest escape, a backslash and four digits; the check also makes text[1]
    // readable.
    if (text.size() < 5 || text[0] != '\\') {
        return std::nullopt;
    }
    const bool astral = text[1] == '+';
    const std::size_t digits = astral ? 6 : 4;
    const std::size_t start = astral ? 2 : 1;
    if (text.size() < start + digits) {
        return std::nullopt;
    }
    const auto value = upperHex(text.substr(start, digits));
    // The form must fit the value: \4E2D is an escape, but \+004E2D is not, because 0x4E2D needs
    // only four digits. \0041 stays plain text since latin1 holds 0x41.
    if (!value || *value <= kLastLatin1 || *value > kLastCodePoint ||
        (*value >= 0xD800 && *value <= 0xDFFF) || (astral != (*value > 0xFFFF))) {
        return std::nullopt;
    }
    return Escape{*value, start + digits};
}

bool gbkLeadByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x81 && byte <= 0xFE;
}

void appendEscape(std::string& out, std::uint32_t codePoint) {
    constexpr char kHex[] = "0123456789ABCDEF";
    const int digits = codePoint > 0xFFFF ? 6 : 4;
    out += codePoint > 0xFFFF ? "\\+" : "\\";
    // Starts at the highest digit and keeps leading zeros: 0x1F600 has six digits, so shift runs
    // from 20 down to 0 and gives \+01F600.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += kHex[(codePoint >> shift) & 0xF];
    }
}

} // namespace

std::string serverTextToUtf8(std::string_view message) {
    std::string utf8;
    std::size_t plainStart = 0;
    std::size_t at = 0;
    const auto flushPlain = [&](std::size_t end) {
        utf8 += gbkToUtf8(message.substr(plainStart, end - plainStart));
    };
    while (at < message.size()) {
        if (const auto escape = escapeAt(message.substr(at))) {
            flushPlain(at);
            appendUtf8(utf8, escape->CodePoint);
            at += escape->Length;
            plainStart = at;
        } else {
            // Steps over both bytes of a GBK character, so a second byte of 0x5C is not tested as
            // the start of an escape. A lead byte at the very end counts as one, which keeps at
            // within the message.
            at += gbkLeadByte(message[at]) && at + 1 < message.size() ? 2 : 1;
        }
    }
    // The text after the last escape, or the whole message when it has none, is still unconverted
    // here.
    flushPlain(message.size());
    return utf8;
}

std::string utf8ToServerText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::uint32_t codePoint = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t length = decodeUtf8(utf8, at, codePoint);
        if (length == 0) {
            out += utf8[at++]; // not UTF-8 here: the byte as it came
            continue;
        }
        if (codePoint < 0x80) {
            out += static_cast<char>(codePoint);
        } else if (const auto gbk = utf8ToGbk(utf8.substr(at, length))) {
            out += *gbk;
        } else {
            appendEscape(out, codePoint);
        }
        at += length;
    }
    return out;
}

} // namespace qx
