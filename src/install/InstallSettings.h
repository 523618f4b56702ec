#pragma once

namespace qx {

// Options of the install check itself, read from the program's own group of
// the settings file.
struct InstallSettings {
    int LockWaitTimeout = 60; // seconds any statement waits for a table, metadata or install lock
    // Seconds the server may be silent on one answer beyond that answer's own
    // lock wait. Also how long an install lock's holder may sit idle before it
    // counts as an installer whose workstation vanished.
    int ReadTimeout = 30;
    // A server with read_only on is a replica, or one a balancer happened to
    // reach; tables made there are not where the system writes. Only a site
    // that means it installs into one.
    bool InstallOnReadOnly = false;

    // The longest answer to a statement that waits for no lock, and to one
    // whose lock waits are bounded by waitSeconds on the server.
    int answerLimit() const { return ReadTimeout; }
    int answerLimit(int waitSeconds) const { return waitSeconds + ReadTimeout; }
    int lockedAnswerLimit() const { return answerLimit(LockWaitTimeout); }
};

} // namespace qx
