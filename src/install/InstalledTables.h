#pragma once

#include "EMyError.h"
#include "TMyConnection.h"

#include <optional>
#include <string>
#include <string_view>

namespace qx::install {

// The registry answering is what starts or skips an install, but "installed"
// means the six tables the script makes are there, as tables: a view named
// like one of them, or the registry left alone, is not the install. The check
// is one statement that opens each of the six with an (empty) index hint,
// which the server refuses for a view (1176) and, for a missing table, names
// it (1146): it answers nothing when all is well, so it rides in the no-op's
// round trip without slowing it.
std::string installedTablesCheck();

// Whether the check's error means a table is missing or is a view.
bool meansTablesNotInstalled(const EMyError& error);

// What the six are now, after the check failed and the marker was not there:
// Unfinished (a marker there now: an install started since), RegistryMissing
// (gone since the probe: an install's clean-up), Complete (an install
// finished since the check), or NotInstalled with the error that says which
// are missing, which are views, and what to do. One statement on
// information_schema, the marker's name among the tables it looks for.
// Raises what the session raises on the way.
struct TablesFound {
    enum class State { Unfinished, RegistryMissing, Complete, NotInstalled } state;
    std::optional<EMyError> refusal; // NotInstalled only
};
TablesFound tablesFound(TMyConnection& connection, int answerSeconds);

// The script's "already exists" where one of the six is a view (which its
// DROP TABLE leaves): advice naming the view. Any other error as it is.
EMyError withViewsNamed(TMyConnection& connection, const EMyError& scriptError,
                        int answerSeconds) noexcept;

} // namespace qx::install
