#pragma once

#include <string>
#include <vector>

namespace qx::bench {

// The setup script grown to `factor` times its function catalogue: the qxlist
// INSERT statements are repeated factor - 1 more times, each copy with its own
// model codes ("1001" becomes "1001-7" in copy 7) so the primary key holds.
// Everything else stays as it is, so factor 1 gives the script unchanged and
// every size has the same statements, only more of them.
std::vector<std::string> scaledScript(const std::vector<std::string>& lines, int factor);

} // namespace qx::bench
