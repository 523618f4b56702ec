#pragma once

#include "NodeIdentity.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qx::install {

// The session that asked for the install lock, as the lock's answer described
// it: what a reopened session needs to find it again should it be lost. A
// number names a session only on the server that gave it, and only since
// that server's start.
struct LockSession {
    std::uint64_t number = 0; // CONNECTION_ID(), whole; 0 until the lock's answer came
    std::string server;       // the server's identity, as it gave it
    // How that identity was read (NodeIdentity.h): a reopened session reads
    // its own the same way to compare.
    std::string_view identity = kNodeIdentity;
    bool granted = false; // the lock was granted to it, so it may have changed the tables
    // It holds the server's named lock; false on a cluster node that refuses
    // named locks, where its lock row alone names it.
    bool namedLock = false;
};

} // namespace qx::install
