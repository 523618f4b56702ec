#include "DisplayScaleWin32.h"

namespace qx::forms {

int scaledForDpi(int value, UINT dpi) {
    return MulDiv(value, static_cast<int>(dpi), static_cast<int>(kDesignDpi));
}

UINT systemDpi() {
    const HDC screen = GetDC(nullptr);
    if (screen == nullptr) {
        return kDesignDpi;
    }
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

UINT dpiOfWindow(HWND window) {
    // GetDpiForWindow is newer than Windows 7, so it is looked up rather than
    // imported; user32 is loaded in every windowed program.
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const FARPROC address = user32 != nullptr ? GetProcAddress(user32, "GetDpiForWindow") : nullptr;
    if (address != nullptr) {
        const auto getDpiForWindow =
            reinterpret_cast<GetDpiForWindowFunction>(reinterpret_cast<void (*)()>(address));
        const UINT dpi = getDpiForWindow(window);
        if (dpi != 0) {
            return dpi;
        }
    }
    return systemDpi();
}

} // namespace qx::forms
