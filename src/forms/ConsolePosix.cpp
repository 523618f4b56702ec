#include "Console.h"

#include <iostream>

namespace qx::forms {

void writeLineForPerson(std::string_view utf8) {
    std::cerr << utf8 << std::endl;
}

} // namespace qx::forms
