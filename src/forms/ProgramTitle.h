#pragma once

#include <string>
#include <string_view>

namespace qx {

// The program's title, the caption of its error boxes: the executable's file
// name without its folder, cut at its first full stop, with every letter after
// the first in lower case ("C:\Apps\QXINSTALL.EXE" gives "Qxinstall"). Both
// separators are folder separators, so Windows paths work on any system.
// Text is UTF-8; only ASCII letters have a case to change, and "the first"
// is the first character, not its first byte.
std::string programTitle(std::string_view executablePath);

} // namespace qx
