#pragma once

#include <string_view>

namespace qx::forms {

// Writes one line (UTF-8, without its line end) that a person reads to
// standard error, where a run without windows says what it does.
//
// On Windows this windowed program has no console of its own: started from
// cmd.exe or PowerShell with standard error not redirected, it attaches to
// that console and writes there with the console's wide-character calls, so
// Chinese shows on any code page (936 included). A standard error redirected
// to a file or a pipe gets the UTF-8 bytes, as on Linux.
void writeLineForPerson(std::string_view utf8);

} // namespace qx::forms
