#pragma once

#include "EMyError.h"

namespace qx {

// An account that used up a limit set on it (error 1226: MAX_QUERIES_PER_HOUR
// and its kin) is refused with texts that read like a missing right. The
// error gains a line naming the limit, by the name ALTER USER takes, and what
// lifts it; any other error is returned as it is.
EMyError withAccountLimit(const EMyError& error);

} // namespace qx
