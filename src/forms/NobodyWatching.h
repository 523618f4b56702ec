#pragma once

#include <optional>

namespace qx::forms {

// Whether a person can see this program's windows on Windows, from the
// visibility of the process's window station and its session. A scheduled
// task or a service runs on a window station no one sees; a service allowed
// to interact with the desktop runs in session 0, whose visible station has
// been shown to nobody since Windows Vista. A locked screen or a disconnected
// remote session keeps its person, who comes back: windows stay there. An
// answer that could not be read does not take the windows away.
constexpr bool personWatches(std::optional<bool> stationVisible,
                             std::optional<unsigned long> session) {
    return stationVisible.value_or(true) && session.value_or(1) != 0;
}

} // namespace qx::forms
