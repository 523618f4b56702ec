#pragma once

#include <string>
#include <string_view>

namespace qx {

// GBK (code page 936) bytes to UTF-8. ASCII passes unchanged; a byte sequence
// that is not GBK becomes U+FFFD, so a damaged message is still shown.
std::string gbkToUtf8(std::string_view gbk);

} // namespace qx
