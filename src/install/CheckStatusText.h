#pragma once

#include "CheckProgress.h"

#include <string>

namespace qx::install {

// The status as one line for a person, in the user's language, its seconds
// counted up to `now`.
std::string statusText(const CheckStatus& status, std::chrono::steady_clock::time_point now);

} // namespace qx::install
