#pragma once

#include <string>
#include <vector>

namespace qx {

// The built-in setup script that creates and fills the six permission tables: 950 lines of
// GBK bytes without line terminators, the last one empty. The session joins them with CR LF.
std::vector<std::string> setupScriptLines();

} // namespace qx
