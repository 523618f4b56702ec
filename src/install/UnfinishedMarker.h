#pragma once

#include "TMyConnection.h"

#include <string>
#include <string_view>

namespace qx::install {

// A table that exists while an install's script has not finished. It outlives
// sessions and server restarts, so a run after a script that stopped half way
// (and whose clean-up could not reach the server) installs again instead of
// taking half-made tables for done. The table comment marks it as this
// program's: a table of that name without it is neither trusted nor dropped.
enum class MarkerState { Absent, Ours, Foreign };

MarkerState inspectMarker(TMyConnection& connection);

// Made in the server's default engine, so an engine policy cannot refuse it
// while allowing the script's tables.
std::string createMarkerStatement();

inline constexpr std::string_view kDropMarker = "DROP TABLE IF EXISTS qx_install_unfinished";

// The refusal when a table of the marker's name is not ours.
EMyError foreignMarkerError();

} // namespace qx::install
