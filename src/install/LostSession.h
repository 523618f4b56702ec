#pragma once

#include "EMyError.h"
#include "InstallSettings.h"
#include "LockSession.h"
#include "TMyConnection.h"

#include <cstdint>
#include <string>

namespace qx::install {

// Whether the error means the session is lost: the connection broke or went
// silent (the session was reopened for the next statement, or could not be),
// or its exchange fell out of step and it was closed. The server may still be
// running the statement that was sent last.
bool sessionLost(const EMyError& error, const TMyConnection& connection);

// What a run does once a session of its own was lost from the install lock on.
// The server may still be running the statement it sent there (the script
// above all), holding the lock. So, on a reopened session: is that session
// this run's on the server reached (it holds the installers' lock there; a
// connection number means a session only on the server that gave it, and a
// reopened session may reach another server behind the same name, where the
// number is a stranger's, perhaps the hospital's own application); then end it
// and wait until it has gone, so nothing this run or the next does runs beside
// it; once it is gone, free its lock row, which installers on the other nodes
// of a cluster cannot tell is stale. Nothing else of the install is sent: the
// reopened session holds no lock, and the marker stays, since how far the
// script got is not known. Returns the error to raise, with the advice for
// what could not be done. A reopened session on a server of another name than
// the lost one's, or on the same one since a restart (its number is not above
// the lost one), leaves the number alone. A session the lock was never
// granted to had changed nothing, and is left alone.
EMyError afterLostSession(TMyConnection& connection, const EMyError& error, const LockSession& lost,
                          const InstallSettings& settings);

// The part of afterLostSession that ends the lost session and frees its row,
// for a session lost after the install's outcome is known (in the lock's
// release): how it went.
enum class LostSessionEnd {
    Ended,      // gone, and its row with it
    NotFound,   // the number is not this run's on the server reached, or cannot be told
    NotStopped, // no session could be reopened, or the lost one did not go
    RowLeft,    // gone, but its lock row could not be deleted
};
LostSessionEnd endLostSession(TMyConnection& connection, const LockSession& lost,
                              const InstallSettings& settings);

} // namespace qx::install
