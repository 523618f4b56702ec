#pragma once

#include <string_view>

namespace qx::forms {

enum class StandardStream { Output, Error };

// Writes text (UTF-8, line ends as '\n') that a person reads to standard
// output or standard error, where a run without windows says what it does.
//
// On Windows this windowed program has no console of its own: started from
// cmd.exe or PowerShell with the stream not redirected, it attaches to that
// console and writes there with the console's wide-character calls, so
// Chinese shows on any code page (936 included). A stream redirected to a
// file or a pipe gets the UTF-8 bytes, as on Linux.
void writeForPerson(StandardStream stream, std::string_view utf8);

// One line of it to standard error; the line end is added.
void writeLineForPerson(std::string_view utf8);

} // namespace qx::forms
