#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::install {

// The session settings the script needs, as one statement. The script must
// mean the same under any sql_mode a site sets: NO_BACKSLASH_ESCAPES would
// store its "\n" as two characters, NO_ZERO_DATE and NO_ZERO_IN_DATE (also
// implied by TRADITIONAL) refuse its zero dates. Only those go; strictness
// stays, so a value that does not fit is still refused rather than cut. Its
// waits for table and metadata locks are bounded by lockWaitSeconds. The
// session's own settings only: nothing global is touched.
std::string scriptSessionSettings(int lockWaitSeconds);

// Refuses a script the server would not take in one packet (the command byte
// counts), before anything of the install is sent. A limit of 0 is unknown.
void checkScriptFits(std::size_t scriptBytes, std::uint64_t maxAllowedPacket);

} // namespace qx::install
