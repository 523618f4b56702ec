#pragma once

#include "InstallSettings.h"
#include "LockHolder.h"
#include "TMyConnection.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qx::install {

// One installer at a time per database. Two copies that drop, create and fill
// the same tables at once leave a mix of both; the second to get the lock
// finds the first one's install done. On one server the lock is a named lock,
// which the server frees when the holding session ends, however it ends. On a
// Galera cluster a named lock holds on one node only, so there the lock is
// also a row in a replicated InnoDB table: the cluster's certification lets
// only one node insert it. A row left by a run that died is taken over once
// its session is seen gone, or after a lease. A holder whose client vanished
// is ended while waiting (LockHolder.h).
class InstallLock {
public:
    // Waits up to lock-wait-timeout; raises with a message naming the database
    // and the holder when another installation holds the lock all that time.
    // With autocommit off (or not known) the session's open read transaction
    // is ended first: its metadata locks would block the holder's script
    // while this session waits for the holder.
    // holderSeen is told each time the holder was looked at while waiting.
    InstallLock(TMyConnection& connection, const InstallSettings& settings,
                bool endOpenTransaction,
                std::function<void(const LockHolder&)> holderSeen = nullptr);
    ~InstallLock() { release(); }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

    // Read in the same round trip as the lock: the server's id of this
    // session, the longest statement the server accepts, and whether the
    // session's character sets are all latin1.
    std::uint64_t connectionId() const { return connectionId_; }
    std::uint64_t maxAllowedPacket() const { return maxAllowedPacket_; }
    bool charactersLatin1() const { return charactersLatin1_; }

    // Frees the lock if this session still holds it; errors are not reported
    // (a lost session has freed a named lock already).
    void release() noexcept;

    // Where a session of this run that was lost stands, as the server a
    // reopened session reached sees it. A connection number means a session
    // only on the server that gave it: a reopened session may reach another
    // server (a name that several servers answer to, a cluster behind a
    // balancer), where the same number is a stranger's session.
    enum class LostSession {
        Installing, // holds the installers' lock here: it is this run's, and may be ended
        Gone,       // no session of that number here, and none holding the lock
        Unknown,    // the number is another session here, or cannot be told
    };
    static LostSession lostSessionHere(TMyConnection& reopened, std::uint64_t lostSession,
                                       int answerSeconds);

    // Once a lost session of this run has been ended and has left the
    // process list, its lock row on this node goes too, so that installers
    // on the other nodes need not wait for the row's lease. Where there is no
    // lock row (one server), nothing happens.
    static void releaseRowOfEnded(TMyConnection& reopened, std::uint64_t endedSession,
                                  int answerSeconds) noexcept;

private:
    // Returns whether the server is a cluster node, where the named lock
    // holds on that node only.
    bool takeNamedLock(bool endOpenTransaction);
    void takeRowLock();
    [[noreturn]] void raiseBusy(const LockHolder& holder) const;

    TMyConnection& connection_;
    const InstallSettings& settings_;
    std::function<void(const LockHolder&)> holderSeen_;
    bool held_ = false;
    bool namedLock_ = false;
    bool rowLock_ = false;
    std::uint64_t connectionId_ = 0;
    std::uint64_t maxAllowedPacket_ = 0;
    bool charactersLatin1_ = true;
};

} // namespace qx::install
