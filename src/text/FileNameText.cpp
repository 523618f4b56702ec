/*
 * Turns file name bytes from settings into paths and paths into UTF-8 for messages, through UTF-16
 * on Windows and on the bytes themselves elsewhere.
 */
#include "FileNameText.h"

#include "GbkText.h"
#include "TextEncoding.h"

#ifdef _WIN32
#include "WideTextWin32.h"

#include <windows.h>
#endif

namespace qx {

#ifdef _WIN32

std::filesystem::path fileNameFromSettings(std::string_view bytes, bool unicodeText) {
    return std::filesystem::path(widenFrom(unicodeText ? CP_UTF8 : CP_ACP, bytes));
}

std::string pathText(const std::filesystem::path& path) {
    return narrowToUtf8(path.native());
}

#else

std::filesystem::path fileNameFromSettings(std::string_view bytes, bool /*unicodeText*/) {
    return std::filesystem::path(std::string(bytes));
}

std::string pathText(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    // The UTF-8 test comes first, so GBK bytes that also form valid UTF-8 are shown as UTF-8.
    return isValidUtf8(bytes) ? bytes : gbkToUtf8(bytes);
}

#endif

} // namespace qx
