#pragma once

#include <string>

namespace qx::fltk {

// A modal message box with the stop icon and an OK button; returns when it is
// dismissed. Text and caption are UTF-8.
void showErrorBox(const std::string& caption, const std::string& text);

} // namespace qx::fltk
