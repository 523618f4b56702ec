// Reads the installer's window from outside, as the wine tests need it: the
// form's outer rectangle, its button's rectangle in the form's client area and
// the button's font height, one "name=value" line each. Given a dpi, it first
// sends the form WM_DPICHANGED with the rectangle Windows would suggest (the
// given outer size at the form's current top left corner), as Windows does
// when the window moves to a monitor of another scale.
//
//   qx_window_probe.exe               measure
//   qx_window_probe.exe DPI W H       rescale to DPI with outer size W x H, then measure
#include <cstdio>
#include <cstdlib>
#include <windows.h>

namespace {

constexpr wchar_t kFormClass[] = L"TForm";

int fail(const char* what) {
    std::fprintf(stderr, "qx_window_probe: %s (error %lu)\n", what, GetLastError());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 1 && argc != 4) {
        std::fprintf(stderr, "usage: qx_window_probe [DPI WIDTH HEIGHT]\n");
        return 2;
    }
    const HWND form = FindWindowW(kFormClass, nullptr);
    if (form == nullptr) {
        return fail("no installer window");
    }
    RECT outer{};
    if (argc == 4) {
        const int dpi = std::atoi(argv[1]);
        GetWindowRect(form, &outer);
        RECT suggested{outer.left, outer.top, outer.left + std::atoi(argv[2]),
                       outer.top + std::atoi(argv[3])};
        SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
    }
    const HWND button = FindWindowExW(form, nullptr, L"BUTTON", nullptr);
    if (button == nullptr) {
        return fail("no button in the installer window");
    }
    RECT buttonRect{};
    if (!GetWindowRect(form, &outer) || !GetWindowRect(button, &buttonRect)) {
        return fail("window rectangle unreadable");
    }
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&buttonRect), 2);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0));
    LOGFONTW logFont{};
    if (font == nullptr || GetObjectW(font, sizeof logFont, &logFont) == 0) {
        return fail("button font unreadable");
    }
    std::printf("form=%ld %ld\nbutton=%ld %ld %ld %ld\nfont=%ld\n", outer.right - outer.left,
                outer.bottom - outer.top, buttonRect.left, buttonRect.top,
                buttonRect.right - buttonRect.left, buttonRect.bottom - buttonRect.top,
                logFont.lfHeight);
    return 0;
}
