#pragma once

#include <string>
#include <string_view>

namespace qx {

// Text in a Windows code page as UTF-16. With strict, bytes that are not text
// in that code page give an empty result instead of replacement characters.
std::wstring widenFrom(unsigned codePage, std::string_view bytes, bool strict = false);

// UTF-16 as UTF-8.
std::string narrowToUtf8(std::wstring_view wide);

} // namespace qx
