#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

// A settings file's bytes as the option reader takes them.
struct SettingsText {
    std::string Bytes;
    // true when a byte-order mark said the text is Unicode (UTF-8, or UTF-16
    // turned into UTF-8 here); false for a file without one, whose bytes may
    // be UTF-8 or the system's ANSI code page (GBK on a Chinese Windows).
    bool MarkedUnicode = false;
};

// Strips a UTF-8 byte-order mark, and turns UTF-16 (LE or BE, with its mark)
// into UTF-8. Text without a mark is returned as it is. UTF-16 that does not
// decode (odd length, a lone surrogate) gives nullopt.
std::optional<SettingsText> decodeSettingsText(std::string_view bytes);

bool isValidUtf8(std::string_view text);

// The latin1 bytes of UTF-8 text, or nullopt when the text is not UTF-8 or
// holds a character above U+00FF.
std::optional<std::string> utf8ToLatin1(std::string_view text);

// Appends the code point as UTF-8.
void appendUtf8(std::string& out, std::uint32_t codePoint);

// Decodes one UTF-8 sequence at text[at]; returns its length, or 0 when it is
// not well formed (overlong forms and surrogates included).
std::size_t decodeUtf8(std::string_view text, std::size_t at, std::uint32_t& codePoint);

} // namespace qx
