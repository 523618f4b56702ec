#pragma once

#include "TMyConnection.h"

#include <chrono>
#include <cstdint>

namespace qx::install {

enum class EndResult { Gone, NotPermitted, StillThere };

// Ends a connection of the server (KILL) and waits until it has left the
// process list: a killed statement rolls back, and its locks stay until then.
// An account may always end its own connections; ending another account's
// needs a right this one may lack. Waits until deadline at most. A session
// lost on the way raises its error: the caller's session is gone, not the
// connection it ended.
EndResult endConnection(TMyConnection& connection, std::uint64_t id,
                        std::chrono::steady_clock::time_point deadline, int answerSeconds);

} // namespace qx::install
