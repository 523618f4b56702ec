#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx {

// GBK (code page 936) bytes to UTF-8. ASCII passes unchanged; a byte sequence
// that is not GBK becomes U+FFFD, so a damaged message is still shown.
std::string gbkToUtf8(std::string_view gbk);

// Text in the system's ANSI code page as UTF-8, or nullopt when the bytes are
// not text in it. On Windows the code page is the system's; elsewhere it is
// GBK, the code page of the Chinese desktops whose files this program reads.
std::optional<std::string> ansiToUtf8(std::string_view bytes);

// UTF-8 text as GBK bytes, or nullopt when GBK cannot hold all of it.
std::optional<std::string> utf8ToGbk(std::string_view utf8);

} // namespace qx
