/*
 * Converts between GBK, the system's ANSI code page and UTF-8, with UTF-16 as the step between,
 * because the Windows calls translate only between a code page and wide text. Input is widened
 * first and then narrowed to the target. Strict widening makes a conversion fail on bad bytes,
 * where the lenient form still gives text to show.
 */
#include "GbkText.h"
#include "WideTextWin32.h"

#include <windows.h>

namespace qx {

namespace {

constexpr UINT kGbkCodePage = 936;

} // namespace

// The first call, without a buffer, measures the result and the second fills it. An empty result
// means empty input or a failed conversion, so callers look at the input to tell the two apart.
std::wstring widenFrom(unsigned codePage, std::string_view bytes, bool strict) {
    if (bytes.empty()) {
        return {};
    }
    // Without MB_ERR_INVALID_CHARS Windows maps bytes that are not text in the
    // code page to the replacement character instead of failing the whole text.
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    const int inLength = static_cast<int>(bytes.size());
    const int wideLength = MultiByteToWideChar(codePage, flags, bytes.data(), inLength, nullptr, 0);
    if (wideLength <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(codePage, flags, bytes.data(), inLength, wide.data(), wideLength);
    return wide;
}

std::string narrowToUtf8(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int wideLength = static_cast<int>(wide.size());
    const int utf8Length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), utf8Length, nullptr,
                        nullptr);
    return utf8;
}

std::string gbkToUtf8(std::string_view gbk) {
    const std::wstring wide = widenFrom(kGbkCodePage, gbk);
    // Empty here means no input or a failed conversion; returning the input bytes covers both.
    return wide.empty() ? std::string(gbk) : narrowToUtf8(wide);
}

std::optional<std::string> ansiToUtf8(std::string_view bytes) {
    const std::wstring wide = widenFrom(CP_ACP, bytes, true);
    if (wide.empty() && !bytes.empty()) {
        return std::nullopt;
    }
    return narrowToUtf8(wide);
}

std::optional<std::string> utf8ToGbk(std::string_view utf8) {
    const std::wstring wide = widenFrom(CP_UTF8, utf8, true);
    if (wide.empty()) {
        return utf8.empty() ? std::optional<std::string>("") : std::nullopt;
    }
    const int wideLength = static_cast<int>(wide.size());
    BOOL lost = FALSE;
    // WC_NO_BEST_FIT_CHARS stops Windows from swapping in a similar character without setting
    // lost. The measuring call already finds any loss, so the second call needs no flag.
    const int length = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                                           wideLength, nullptr, 0, nullptr, &lost);
    if (length <= 0 || lost) {
        return std::nullopt;
    }
    std::string gbk(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, gbk.data(),
                        length, nullptr, nullptr);
    return gbk;
}

} // namespace qx
