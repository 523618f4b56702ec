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
//
// While a check runs: whether the window answers its messages within a second
// (SendMessageTimeout WM_NULL, as Windows judges a window "Not Responding"),
// whether its button is enabled, and its status line as UTF-8; or a close by
// its frame (WM_CLOSE).
//
//   qx_window_probe.exe         measure
//   qx_window_probe.exe DPI     rescale to DPI, then measure
//   qx_window_probe.exe status  answers=0|1, enabled=0|1, status=TEXT
//   qx_window_probe.exe close   post WM_CLOSE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace {

constexpr wchar_t kFormClass[] = L"TForm";

int fail(const char* what) {
    std::fprintf(stderr, "qx_window_probe: %s (error %lu)\n", what, GetLastError());
    return 1;
}

int status(HWND form, HWND button) {
    DWORD_PTR unused = 0;
    const bool answers =
        SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &unused) != 0;
    const HWND line = FindWindowExW(form, nullptr, L"STATIC", nullptr);
    wchar_t wide[512] = {};
    if (line != nullptr) {
        GetWindowTextW(line, wide, 512);
    }
    char utf8[2048] = {};
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof utf8, nullptr, nullptr);
    std::printf("answers=%d\nenabled=%d\nstatus=%s\n", answers ? 1 : 0,
                IsWindowEnabled(button) ? 1 : 0, utf8);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 1 && argc != 2) {
        std::fprintf(stderr, "usage: qx_window_probe [DPI | status | close]\n");
        return 2;
    }
    const HWND form = FindWindowW(kFormClass, nullptr);
    if (form == nullptr) {
        return fail("no installer window");
    }
    if (argc == 2 && std::strcmp(argv[1], "close") == 0) {
        return PostMessageW(form, WM_CLOSE, 0, 0) ? 0 : fail("WM_CLOSE not posted");
    }
    if (argc == 2 && std::strcmp(argv[1], "status") != 0) {
        const int dpi = std::atoi(argv[1]);
        SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), 0);
    }
    const HWND button = FindWindowExW(form, nullptr, L"BUTTON", nullptr);
    if (button == nullptr) {
        return fail("no button in the installer window");
    }
    if (argc == 2 && std::strcmp(argv[1], "status") == 0) {
        return status(form, button);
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
