/*
 * Converts text between UTF-8 and GBK and prints bytes as hexadecimal. Both directions go through
 * convert, which opens a converter for one call, closes it before checking the outcome, and
 * returns the whole text or throws.
 */
#include "Gbk.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace qx::test {
namespace {

std::string convert(std::string_view input, const char* from, const char* to) {
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    // The extra 4 keeps the buffer non-empty for empty input.
    std::string output(input.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    // Four output bytes per input byte is more than either direction needs, so one call
    // either converts everything or meets a byte sequence it cannot convert.
    const std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    // Saved at once, because iconv_close may overwrite errno.
    const int error = errno;
    iconv_close(converter);
    // inLeft counts from the first unconverted byte, so the offset in the message points at it.
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) {
        throw std::runtime_error(std::string("bytes that are not ") + from + " at offset " +
                                 std::to_string(input.size() - inLeft) + " (errno " +
                                 std::to_string(error) + ")");
    }
    output.resize(output.size() - outLeft);
    return output;
}

} // namespace

std::string utf8ToGbk(std::string_view utf8) {
    return convert(utf8, "UTF-8", "GBK");
}

std::string gbkToUtf8(std::string_view gbk) {
    return convert(gbk, "GBK", "UTF-8");
}

std::string hexOf(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        // Where char is signed, a byte such as 0xD6 would be negative and index outside digits;
        // unsigned it gives "D6".
        const auto value = static_cast<unsigned char>(byte);
        hex += digits[value >> 4];
        hex += digits[value & 0x0F];
    }
    return hex;
}

} // namespace qx::test
