#pragma once

// The display's scale as the windows see it: dots per inch, 96 at 100 %.
// The window's dimensions are written for 96 dpi and multiplied from there.

#include <windows.h>

namespace qx::forms {

inline constexpr UINT kDesignDpi = 96;

// A dimension written for 96 dpi, at `dpi`, rounded to the nearest pixel.
int scaledForDpi(int value, UINT dpi);

// The scale of the monitor the window is on (Windows 10 1607 and later, for a
// per-monitor aware program), else the system's scale.
UINT dpiOfWindow(HWND window);

// The scale of the primary monitor: the scale a new window starts at.
UINT systemDpi();

} // namespace qx::forms
