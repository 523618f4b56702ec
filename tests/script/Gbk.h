#pragma once

#include <string>
#include <string_view>

// Conversions between UTF-8 and GBK through the C library's iconv, independent of the
// build's conversion of the script. Both throw std::runtime_error on bytes that do not convert.
namespace qx::test {

std::string utf8ToGbk(std::string_view utf8);
std::string gbkToUtf8(std::string_view gbk);

// Upper-case hexadecimal digits of the bytes, as the server's HEX() writes them.
std::string hexOf(std::string_view bytes);

} // namespace qx::test
