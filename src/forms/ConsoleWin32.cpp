#include "Console.h"

#include <iostream>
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

// Standard error as the process has it, or the console of the process that
// started it once attached to. The console's output handle becomes the
// process's standard error, so the next line finds it there.
HANDLE standardError() {
    const HANDLE given = GetStdHandle(STD_ERROR_HANDLE);
    if (usable(given) || !AttachConsole(ATTACH_PARENT_PROCESS)) {
        return given;
    }
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return given;
    }
    SetStdHandle(STD_ERROR_HANDLE, console);
    return console;
}

std::wstring widen(std::string_view utf8) {
    const int inLength = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, wide.data(), length);
    return wide;
}

} // namespace

void writeLineForPerson(std::string_view utf8) {
    const HANDLE handle = standardError();
    if (usable(handle) && isConsole(handle)) {
        const std::wstring line = widen(utf8) + L"\r\n";
        DWORD written = 0;
        WriteConsoleW(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        return;
    }
    // A file or a pipe: the bytes as the C library writes them.
    std::cerr << utf8 << std::endl;
}

} // namespace qx::forms
