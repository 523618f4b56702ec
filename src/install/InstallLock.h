#pragma once

#include "InstallSettings.h"
#include "LockHolder.h"
#include "LockSession.h"
#include "TMyConnection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace qx::install {

// One installer at a time per database. Two copies that drop, create and fill
// the same tables at once leave a mix of both; the second to get the lock
// finds the first one's install done. The lock has two parts: the named lock
// of one server (NamedLock.h), and on a Galera cluster, where a named lock
// holds on one node only, also the lock row (LockRow.h). A holder whose client
// vanished is ended while waiting (LockHolder.h); a session of this run that
// was lost is dealt with in LostSession.h.
class InstallLock {
public:
    // Holds nothing until take(). holderSeen is told each time the holder was
    // looked at while waiting.
    InstallLock(TMyConnection& connection, const InstallSettings& settings,
                std::function<void(const LockHolder&)> holderSeen = nullptr)
        : connection_(connection), settings_(settings), holderSeen_(std::move(holderSeen)) {}
    // Waits up to lock-wait-timeout; raises with a message naming the database
    // and the holder when another installation holds the lock all that time.
    // With autocommit off (or not known) the session's open read transaction
    // is ended first: its metadata locks would block the holder's script
    // while this session waits for the holder.
    void take(bool endOpenTransaction);
    ~InstallLock() { release(); }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

    // Read in the same round trip as the lock, and kept when take() fails
    // later: the longest statement the server accepts, whether the session's
    // character sets are all latin1, and the session itself (its whole
    // number, CONNECTION_ID(), which it goes by from then on, and its
    // server's name), to find it again should it be lost; 0 and empty before
    // the lock's answer.
    std::uint64_t maxAllowedPacket() const { return maxAllowedPacket_; }
    bool charactersLatin1() const { return charactersLatin1_; }
    const LockSession& session() const { return session_; }
    // Whether the connection is still on that session (not lost and reopened).
    bool onLockSession() const {
        return connection_.Connected() && connection_.SessionsOpened() == lockSessionOpened_;
    }

    // Frees the lock if this session still holds it; errors are not reported
    // (a lost session has freed a named lock already).
    void release() noexcept;

private:
    // Returns whether the server is a cluster node, where the named lock
    // holds on that node only.
    bool takeNamedLock(std::chrono::steady_clock::time_point deadline, bool endOpenTransaction);
    [[noreturn]] void raiseBusy(const LockHolder& holder) const;

    TMyConnection& connection_;
    const InstallSettings& settings_;
    std::function<void(const LockHolder&)> holderSeen_;
    bool held_ = false;
    bool rowLock_ = false;
    LockSession session_;
    std::uint64_t lockSessionOpened_ = 0; // the connection's count of sessions at the lock
    std::uint64_t maxAllowedPacket_ = 0;
    bool charactersLatin1_ = true;
};

} // namespace qx::install
