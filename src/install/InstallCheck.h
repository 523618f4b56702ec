#pragma once

#include "InstallSettings.h"
#include "ProgressWatch.h"
#include "TMyConnection.h"
#include "TMyQuery.h"

namespace qx::install {

// Makes sure the permission tables are installed in the session's database,
// and installs them when they are not. Returns when they are complete; raises
// EMyError with a message for the user otherwise. Nothing here knows about
// windows: the installer window calls it, and so do the tests.
//
// Installed means: the registry (the probe's table) answers and no
// unfinished-install marker of this program is there. Only then does a run end
// without the lock, the marker or the script going over the wire.
//
// With a watch (on this connection), each step is reported and a stop the
// person asked for ends the check as a lost session is ended: our statement
// on the server ended if it holds the installers' lock, the marker kept.
void RunInstallCheck(TMyConnection& connection, TMyQuery& probe, TMyQuery& script,
                     const InstallSettings& settings, ProgressWatch* watch = nullptr);

} // namespace qx::install
