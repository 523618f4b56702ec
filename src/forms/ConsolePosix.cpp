/*
 * Writes the bytes unchanged to stdout or stderr and flushes them at once.
 */
#include "Console.h"

#include <cstdio>

namespace qx::forms {

void writeForPerson(StandardStream stream, std::string_view utf8) {
    std::FILE* const file = stream == StandardStream::Output ? stdout : stderr;
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    std::fflush(file);
}

} // namespace qx::forms
