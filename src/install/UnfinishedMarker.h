#pragma once

#include "EMyError.h"
#include "ResultSet.h"

#include <string>
#include <string_view>

namespace qx::install {

// A table that exists while an install's script has not finished. It outlives
// sessions and server restarts, so a run after a script that stopped half way
// (and whose clean-up could not reach the server) installs again instead of
// taking half-made tables for done. The table comment marks it as this
// program's: a table of that name without it is neither trusted nor dropped.
enum class MarkerState { Absent, Ours, Foreign, RegistryGone };

// The marker is read from its own table, so the answer does not depend on
// what information_schema shows the account: a missing table is reported as
// missing only to an account that could see it. What cannot be told (a grant
// that hides the table, a table the engine cannot open) is refused, naming
// the table and the grant it needs: a run must never take an unknown marker
// for an absent one.
//
// With withRegistry the statement also opens the registry, first, and holds
// it while the marker is read: a failed install's clean-up drops the registry
// before the marker, so "registry there, no marker" is one view and never a
// registry read before that clean-up and a marker read after it. A registry
// gone by then answers RegistryGone.
std::string markerQuery(bool withRegistry);

// The state the statement's rows mean, or (raising what cannot be told) its
// error. A lost session is the caller's to handle first; a lock wait that ran
// out is raised as it is.
MarkerState markerStateOf(const ResultSet& rows, const std::string& database);
MarkerState markerStateOf(const EMyError& error, bool withRegistry, const std::string& database);

// The engine the setup script names for each of its tables. The installer's
// own tables name it too, so every engine policy treats them as the script's
// (enforce_storage_engine, default_storage_engine, substitution under a
// sql_mode without NO_ENGINE_SUBSTITUTION): wherever the script's tables can
// be made, so can they. The server's default engine would not do: with
// default_storage_engine=MyISAM and enforce_storage_engine=InnoDB it is refused.
inline constexpr std::string_view kBookkeepingEngine = "InnoDB";

// Made in the script's engine with a primary key, so neither an engine policy
// nor a primary-key policy refuses it while allowing the script's tables. A
// marker made without the key, or in another engine, is still known by its comment.
std::string createMarkerStatement();

inline constexpr std::string_view kDropMarker = "DROP TABLE IF EXISTS qx_install_unfinished";

// The refusal when a table of the marker's name is not ours.
EMyError foreignMarkerError();

// The refusal when the marker could not be made: what the account or the
// server's settings need.
EMyError markerRefused(const EMyError& error, const std::string& database);

} // namespace qx::install
