#pragma once

#include "InstallSettings.h"
#include "LockSession.h"
#include "TMyConnection.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::install {

// The cluster's part of the install lock. A Galera node grants named locks
// for itself only, so there the lock is also a row of the replicated InnoDB
// table qx_install_lock, one per database: the cluster's certification lets
// only one node insert it. The row names its session and that session's node;
// a row whose session cannot hold it any more on its node, or older than a
// lease far longer than an install takes, is stale and taken over. Every
// statement about the row is made here.

// Makes the table where it is missing, then inserts this session's row,
// taking over a stale one, until deadline. session: the lock's session, as its
// answer described it (whether it holds this node's named lock, how its node
// is told apart). Returns false when another node's row outlasted the wait.
bool takeLockRow(TMyConnection& connection, const InstallSettings& settings,
                 std::chrono::steady_clock::time_point deadline, const LockSession& session);

// Deletes the row of that session on this node, if it is there (a server
// without the table has none), waiting up to lock-wait-timeout for a lock on
// the table (a backup's, say) whatever the session's lock wait was left at.
// Returns false when the server refused or the session was lost (a row left
// behind is stale once its session has gone from its node, or its node from
// the cluster, or after its lease).
bool releaseLockRow(TMyConnection& connection, const LockSession& session,
                    const InstallSettings& settings) noexcept;

// The advice for another node's row that outlasted the wait: whose it is
// (node, connection, account), how long this node has seen it, its lease, and
// the ways out. Empty when the row cannot be read (gone by now, refused).
std::string lockRowAdvice(TMyConnection& connection, const LockSession& session,
                          const InstallSettings& settings) noexcept;

// SELECT of whether that session's row on this node is there (1 or 0),
// with the expressions alongside as further columns.
std::string lockRowHeldQuery(const LockSession& session, std::string_view alongside);

} // namespace qx::install
