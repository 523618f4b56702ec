#pragma once

#include "net/Transport.h"

#include <chrono>

namespace qx {

// Asked by a session while it waits on its server (an answer, the greeting,
// a write the server does not take), at least every kStep: whether to go on
// waiting. A wait told to stop ends at once, as a lost connection does, so the
// person at the program never waits out a whole limit to stop it.
class WaitWatch {
public:
    static constexpr std::chrono::milliseconds kStep{250};

    virtual ~WaitWatch() = default;

    // silentSince: when the server last sent anything, or this side last
    // finished sending, whichever came later.
    virtual bool keepWaiting(net::Clock::time_point silentSince) = 0;
};

} // namespace qx
