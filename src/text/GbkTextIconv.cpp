#include "GbkText.h"

#include <cerrno>
#include <iconv.h>

namespace qx {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// The conversion descriptor, closed on every path.
class Converter {
public:
    Converter(const char* to = "UTF-8", const char* from = "CP936")
        : descriptor_(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) {
            iconv_close(descriptor_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return descriptor_; }

private:
    iconv_t descriptor_;
};

} // namespace

std::string gbkToUtf8(std::string_view gbk) {
    Converter converter;
    if (!converter.valid()) {
        return std::string(gbk); // no GBK table installed: show the bytes as they are
    }
    std::string utf8;
    std::string input(gbk);
    char* in = input.data();
    std::size_t inLeft = input.size();
    char chunk[256];
    while (inLeft > 0) {
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        const std::size_t result = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
        const int failure = result == static_cast<std::size_t>(-1) ? errno : 0;
        utf8.append(chunk, static_cast<std::size_t>(out - chunk));
        if (failure == EILSEQ || failure == EINVAL) {
            // Not GBK here (or cut off at the end): mark it and go on after one byte.
            utf8 += kReplacement;
            ++in;
            --inLeft;
        } else if (failure != 0 && failure != E2BIG) {
            break;
        }
    }
    return utf8;
}

namespace {

// The whole text converted, or nullopt when any of it does not convert.
std::optional<std::string> convertAll(Converter& converter, std::string_view bytes) {
    if (!converter.valid()) {
        return std::nullopt;
    }
    std::string input(bytes);
    char* in = input.data();
    std::size_t inLeft = input.size();
    // A character takes at most three times its bytes either way.
    std::string converted(bytes.size() * 3 + 4, '\0');
    char* out = converted.data();
    std::size_t outLeft = converted.size();
    if (iconv(converter.get(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    converted.resize(converted.size() - outLeft);
    return converted;
}

} // namespace

std::optional<std::string> ansiToUtf8(std::string_view bytes) {
    Converter converter;
    return convertAll(converter, bytes);
}

std::optional<std::string> utf8ToGbk(std::string_view utf8) {
    Converter converter("CP936", "UTF-8");
    return convertAll(converter, utf8);
}

} // namespace qx
