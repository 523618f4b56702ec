/*
 * Joins text and line end first, so one call writes both.
 */
#include "Console.h"

#include <string>

namespace qx::forms {

void writeLineForPerson(std::string_view utf8) {
    writeForPerson(StandardStream::Error, std::string(utf8) + '\n');
}

} // namespace qx::forms
