/*
 * Decodes and encodes UTF-8 by hand and brings settings text with a byte-order mark to UTF-8. One
 * strict decoder, which takes a single sequence at a time, serves both the validity check and the
 * latin1 conversion, so they agree on what counts as well formed. UTF-16 input is joined from byte
 * pairs into code points, which then go through the shared encoder.
 */
#include "TextEncoding.h"

#include <cstdint>

namespace qx {
namespace {

std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto unitAt = [&](std::size_t i) {
        const auto first = static_cast<std::uint8_t>(bytes[i]);
        const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
        return static_cast<std::uint32_t>(bigEndian ? (first << 8) | second
                                                    : (second << 8) | first);
    };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t unit = unitAt(i);
        // Pairs are consumed together below, so a low surrogate met here has no high one before
        // it.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 2 >= bytes.size()) {
                return std::nullopt;
            }
            const std::uint32_t low = unitAt(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            // Each surrogate carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600. The extra step of i then skips the low unit.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        appendUtf8(out, unit);
    }
    return out;
}

} // namespace

// The lead byte tells the length and each later byte holds six bits: 0x4E2D becomes E4 B8 AD. The
// value is not checked, so callers pass a real code point; a surrogate would come out as three
// bytes that decodeUtf8 rejects.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Requires at < text.size(). codePoint may already be overwritten when the result is 0, so use it
// only after a nonzero length. Callers advance by the length, and must handle 0 themselves or
// their loop would stand still.
std::size_t decodeUtf8(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // C0 and C1 are left out because they could only begin overlong forms; F5 and above would pass
    // 0x10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // lowest catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below
    // 0x800. ED A0 80 gives 0xD800, a surrogate, and F4 90 80 80 gives 0x110000, past the last
    // code point.
    if (codePoint < lowest || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

std::optional<SettingsText> decodeSettingsText(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return SettingsText{std::string(bytes.substr(3)), true};
    }
    const bool littleEndian = bytes.starts_with("\xFF\xFE");
    if (littleEndian || bytes.starts_with("\xFE\xFF")) {
        auto text = utf16ToUtf8(bytes.substr(2), !littleEndian);
        if (!text) {
            return std::nullopt;
        }
        return SettingsText{std::move(*text), true};
    }
    return SettingsText{std::string(bytes), false};
}

bool isValidUtf8(std::string_view text) {
    std::uint32_t codePoint = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = decodeUtf8(text, at, codePoint);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::optional<std::string> utf8ToLatin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::uint32_t codePoint = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = decodeUtf8(text, at, codePoint);
        // Latin1 byte values equal the code points up to 0xFF, so C3 A9 becomes the single byte
        // E9.
        if (length == 0 || codePoint > 0xFF) {
            return std::nullopt;
        }
        out += static_cast<char>(codePoint);
        at += length;
    }
    return out;
}

} // namespace qx
