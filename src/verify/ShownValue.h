#pragma once

#include <string>
#include <string_view>

namespace qx::verify {

// A stored value as a person reads it, in UTF-8: the GBK bytes of the latin1
// columns decoded, so Chinese shows as Chinese. Unambiguous, so two values
// that differ never look the same: a backslash is written \\, a line feed
// \n, a tab \t, a carriage return \r, and any other control byte or a byte
// that is not part of a GBK character \xNN.
std::string shownValue(std::string_view bytes);

} // namespace qx::verify
