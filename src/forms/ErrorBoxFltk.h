#pragma once

#include <string>

namespace qx::fltk {

// A message box with the stop icon and an OK button, above the program's
// other windows; returns when it is dismissed, or once `ended` is true (the
// program's main window was closed meanwhile). Text and caption are UTF-8.
void showErrorBox(const std::string& caption, const std::string& text, const bool& ended);

} // namespace qx::fltk
