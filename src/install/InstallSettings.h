#pragma once

namespace qx {

// Options of the install check itself, read from the program's own group of
// the settings file.
struct InstallSettings {
    int LockWaitTimeout = 60; // seconds the script waits for a table or metadata lock
};

} // namespace qx
