#pragma once

#include "TMyConnection.h"

#include <cstdint>
#include <string>

namespace qx::install {

// One installer at a time per database. Two copies that drop, create and fill
// the same tables at once leave a mix of both; the second to get the lock
// finds the first one's install done. On one server the lock is a named lock,
// which the server frees when the holding session ends, however it ends. On a
// Galera cluster a named lock holds on one node only, so there the lock is
// also a row in a replicated InnoDB table: the cluster's certification lets
// only one node insert it. A row left by a run that died is taken over once
// its session is seen gone, or after a lease.
class InstallLock {
public:
    // Waits up to waitSeconds; raises with a message naming the database when
    // another installation holds the lock all that time.
    InstallLock(TMyConnection& connection, const std::string& database, int waitSeconds);
    ~InstallLock() { release(); }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

    // Read in the same round trip as the lock: the server's id of this
    // session, and the longest statement the server accepts.
    std::uint64_t connectionId() const { return connectionId_; }
    std::uint64_t maxAllowedPacket() const { return maxAllowedPacket_; }

    // Frees the lock if this session still holds it; errors are not reported
    // (a lost session has freed a named lock already).
    void release() noexcept;

private:
    // Returns whether the server is a cluster node, where the named lock
    // holds on that node only.
    bool takeNamedLock(int waitSeconds);
    void takeRowLock(int waitSeconds);
    [[noreturn]] void raiseBusy(int waitSeconds) const;

    TMyConnection& connection_;
    std::string database_;
    bool held_ = false;
    bool namedLock_ = false;
    bool rowLock_ = false;
    std::uint64_t connectionId_ = 0;
    std::uint64_t maxAllowedPacket_ = 0;
};

} // namespace qx::install
