/*
 * Converts stored GBK bytes to readable UTF-8 in a single forward pass. ASCII is copied or
 * escaped, runs of two-byte characters go to gbkToUtf8, and what cannot be decoded is shown in
 * hexadecimal.
 */
#include "ShownValue.h"

#include "GbkText.h"

namespace qx::verify {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

bool isLead(unsigned char byte) {
    return byte >= 0x81 && byte <= 0xFE;
}

bool isTrail(unsigned char byte) {
    return byte >= 0x40 && byte <= 0xFE && byte != 0x7F;
}

void appendEscaped(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

} // namespace

std::string shownValue(std::string_view bytes) {
    std::string shown;
    // Two GBK bytes commonly become three in UTF-8; this is just a first guess, and escapes can
    // grow the string further.
    shown.reserve(bytes.size() * 3 / 2);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        // The unsigned cast above matters: with a signed char, bytes from 0x80 up would be
        // negative and land in this branch.
        if (byte < 0x80) {
            switch (byte) {
            case '\\':
                // Doubling keeps a stored backslash followed by n, shown as \\n, apart from a line
                // feed, shown as \n.
                shown += "\\\\";
                break;
            case '\n':
                shown += "\\n";
                break;
            case '\t':
                shown += "\\t";
                break;
            case '\r':
                shown += "\\r";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    appendEscaped(shown, byte);
                } else {
                    shown += static_cast<char>(byte);
                }
            }
            ++at;
            continue;
        }
        // A run of two-byte characters is decoded at once; a pair the code
        // page has no character for is shown byte by byte.
        std::size_t end = at;
        // Pairs are taken from the lead byte on, because a trail byte may fall in the ASCII range,
        // even on a backslash. Reading it alone would split the character.
        while (end + 1 < bytes.size() && isLead(static_cast<unsigned char>(bytes[end])) &&
               isTrail(static_cast<unsigned char>(bytes[end + 1]))) {
            end += 2;
        }
        // No pair starts here: the byte is no lead, or its trail is absent or invalid. 0xC4 before
        // a line feed shows as \xC4\n, since just the one byte is consumed.
        if (end == at) {
            appendEscaped(shown, byte);
            ++at;
            continue;
        }
        const std::string decoded = gbkToUtf8(bytes.substr(at, end - at));
        if (decoded.find(kReplacement) == std::string::npos) {
            shown += decoded;
        } else {
            // Going pair by pair confines the escapes to the pairs that failed; the rest of the
            // run stays readable.
            for (std::size_t pair = at; pair < end; pair += 2) {
                const std::string one = gbkToUtf8(bytes.substr(pair, 2));
                if (one.find(kReplacement) == std::string::npos) {
                    shown += one;
                } else {
                    appendEscaped(shown, static_cast<unsigned char>(bytes[pair]));
                    appendEscaped(shown, static_cast<unsigned char>(bytes[pair + 1]));
                }
            }
        }
        at = end;
    }
    return shown;
}

} // namespace qx::verify
