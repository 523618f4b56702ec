#pragma once

#include "EMyError.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::install {

// The session settings the script needs, as one statement. The script must
// mean the same under any sql_mode a site sets: NO_BACKSLASH_ESCAPES would
// store its "\n" as two characters, NO_ZERO_DATE and NO_ZERO_IN_DATE (also
// implied by TRADITIONAL) refuse its zero dates, EMPTY_STRING_IS_NULL stores
// its empty texts as NULL. Only those go; strictness
// stays, so a value that does not fit is still refused rather than cut. Its
// waits for row locks, and for table and metadata locks where the server
// knows that limit, are bounded by lockWaitSeconds. Where the session's
// character sets are not latin1 (init_connect, or a server that ignores the
// one the login asked for), they become latin1, so the script's GBK bytes are
// stored as they are sent. The session's own settings only: nothing global is
// touched.
std::string scriptSessionSettings(int lockWaitSeconds, bool knowsLockWaitTimeout,
                                  bool charactersLatin1);

// The advice for a refusal of the script's settings or of its engine: the
// engine named where the server has no InnoDB (its lock wait setting unknown,
// or the engine itself), the settings otherwise.
EMyError settingsRefused(const EMyError& error);
EMyError withMissingEngine(const EMyError& error);

// Refuses a script the server would not take in one packet (the command byte
// counts), before anything of the install is sent. A limit of 0 is unknown.
void checkScriptFits(std::size_t scriptBytes, std::uint64_t maxAllowedPacket);

} // namespace qx::install
