#include "Console.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <windows.h>

namespace qx::forms {

namespace {

bool usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// The stream as the process has it, or the console of the process that
// started it once attached to. The console's output handle becomes the
// process's stream, so the next write finds it there. A second stream finds
// the process attached already (ERROR_ACCESS_DENIED) and opens the same
// console.
HANDLE standardHandle(DWORD which) {
    const HANDLE given = GetStdHandle(which);
    if (usable(given)) {
        return given;
    }
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) {
        return given;
    }
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return given;
    }
    SetStdHandle(which, console);
    return console;
}

// UTF-8 as UTF-16, each '\n' as the console's "\r\n".
std::wstring consoleText(std::string_view utf8) {
    const int inLength = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, wide.data(), length);
    std::wstring text;
    text.reserve(wide.size() + wide.size() / 32);
    for (const wchar_t c : wide) {
        if (c == L'\n') {
            text += L'\r';
        }
        text += c;
    }
    return text;
}

} // namespace

void writeForPerson(StandardStream stream, std::string_view utf8) {
    const HANDLE handle =
        standardHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (usable(handle) && isConsole(handle)) {
        const std::wstring text = consoleText(utf8);
        // Older consoles refuse one very large write: a report goes in pieces.
        constexpr std::size_t kPiece = 8192;
        for (std::size_t at = 0; at < text.size(); at += kPiece) {
            const DWORD length = static_cast<DWORD>(std::min(kPiece, text.size() - at));
            DWORD written = 0;
            WriteConsoleW(handle, text.data() + at, length, &written, nullptr);
        }
        return;
    }
    // A file or a pipe: the bytes as the C library writes them.
    std::FILE* const file = stream == StandardStream::Output ? stdout : stderr;
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    std::fflush(file);
}

} // namespace qx::forms
