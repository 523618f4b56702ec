// Reads the installer's window from outside, as the wine tests need it: the
// form's outer rectangle and its button's rectangle in the form's client
// area, one "name=value" line each (the font is the other process's GDI
// object, which this one cannot read; the tests take its height from wine's
// trace of the fonts the button draws with). Given a dpi, it first sends the
// form WM_DPICHANGED, as Windows does when the window moves to a monitor of
// another scale. Sent from another process the message carries no suggested
// rectangle (a pointer means nothing in the other process), so the form keeps
// its corner and takes the size of its new scale.
//
//   qx_window_probe.exe         measure
//   qx_window_probe.exe DPI     rescale to DPI, then measure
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
    if (argc != 1 && argc != 2) {
        std::fprintf(stderr, "usage: qx_window_probe [DPI]\n");
        return 2;
    }
    const HWND form = FindWindowW(kFormClass, nullptr);
    if (form == nullptr) {
        return fail("no installer window");
    }
    if (argc == 2) {
        const int dpi = std::atoi(argv[1]);
        SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), 0);
    }
    const HWND button = FindWindowExW(form, nullptr, L"BUTTON", nullptr);
    if (button == nullptr) {
        return fail("no button in the installer window");
    }
    RECT outer{};
    RECT buttonRect{};
    if (!GetWindowRect(form, &outer) || !GetWindowRect(button, &buttonRect)) {
        return fail("window rectangle unreadable");
    }
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&buttonRect), 2);
    std::printf("form=%ld %ld\nbutton=%ld %ld %ld %ld\n", outer.right - outer.left,
                outer.bottom - outer.top, buttonRect.left, buttonRect.top,
                buttonRect.right - buttonRect.left, buttonRect.bottom - buttonRect.top);
    return 0;
}
