#include "InstallLock.h"

#include "Catalogue.h"
#include "LockRow.h"
#include "LostSession.h"
#include "NamedLock.h"
#include "NodeIdentity.h"
#include "SessionCalls.h"

#include <algorithm>
#include <chrono>

namespace qx::install {
namespace {

using Clock = std::chrono::steady_clock;

// A Galera node of some versions refuses GET_LOCK ("not supported yet").
constexpr int kNotSupportedYet = 1235;

// A server that keeps its status elsewhere (MySQL from 5.7 on) knows no
// information_schema.GLOBAL_STATUS.
constexpr int kUnknownTable = 1109;

// Read beside the lock's answer, as columns 1 to 6 after it: the session's
// id, the longest statement it takes, its character sets, and the server's
// identity (a number names a session only on the server that gave it, and
// only since that server's start).
std::string sessionFacts(std::string_view identity) {
    return ", CONNECTION_ID(), @@max_allowed_packet, @@character_set_client, "
           "@@character_set_connection, @@character_set_results, " +
           std::string(identity);
}

// How often a waiting installer looks at the lock's holder.
constexpr int kHolderLookSeconds = 2;

// Whole seconds left from now until deadline, at least 1 and at most kHolderLookSeconds.
int nextWait(Clock::time_point now, Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - now).count();
    return static_cast<int>(std::clamp<long long>(left, 1, kHolderLookSeconds));
}

} // namespace

void InstallLock::take(bool endOpenTransaction) {
    held_ = true;
    lockSessionOpened_ = connection_.SessionsOpened();
    // One wait for both parts: the row's wait is what is left of the named
    // lock's, so a run waits no longer than lock-wait-timeout in all.
    const auto deadline = connection_.Now() + std::chrono::seconds(settings_.LockWaitTimeout);
    try {
        if (takeNamedLock(deadline, endOpenTransaction)) {
            if (!takeLockRow(connection_, settings_, deadline, session_)) {
                throw EMyError(errors::kClientUsage,
                               text::say(text::Id::InstallationRunning,
                                         {connection_.Settings().Database,
                                          text::saySeconds(settings_.LockWaitTimeout)}),
                               lockRowAdvice(connection_, session_, settings_));
            }
            rowLock_ = true;
        }
    } catch (...) {
        // A named lock kept by the session would hold off every other
        // installer for as long as the window waits.
        release();
        throw;
    }
}

bool InstallLock::takeNamedLock(Clock::time_point deadline, bool endOpenTransaction) {
    // Setting autocommit on also commits the transaction a read opened.
    const std::string prefix = endOpenTransaction ? "SET SESSION autocommit = 1;" : "";
    const int firstWait = nextWait(connection_.Now(), deadline);
    const std::string lock = prefix + takeNamedLockQuery(firstWait);
    const int answerSeconds = settings_.answerLimit(firstWait);
    ResultSet rows;
    bool cluster = false;
    bool named = true;
    bool knowsWsrep = true;
    session_.identity = kNodeIdentity;
    // A Galera node grants named locks but keeps them to itself. A server
    // that knows neither @@wsrep_on nor the status table answers before
    // anything is granted; the lock is asked again without them.
    for (bool asked = false; !asked;) {
        const std::string facts = sessionFacts(session_.identity);
        try {
            if (!named) {
                // A cluster node that refuses named locks altogether.
                rows = queryRow(connection_, prefix + "SELECT 1" + facts, settings_.answerLimit());
            } else if (knowsWsrep) {
                rows = queryRow(connection_, lock + facts + ", @@wsrep_on", answerSeconds);
                cluster = numberAt(rows, 7) == 1U;
            } else {
                rows = queryRow(connection_, lock + facts, answerSeconds);
            }
            asked = true;
        } catch (const EMyError& error) {
            if (error.ErrorCode() == errors::kUnknownSystemVariable && knowsWsrep && named) {
                knowsWsrep = false; // a server built without cluster support
            } else if (error.ErrorCode() == kUnknownTable && session_.identity == kNodeIdentity) {
                session_.identity = kNodeNameOnly;
            } else if (error.ErrorCode() == kNotSupportedYet && named) {
                cluster = true;
                named = false;
            } else {
                throw;
            }
        }
    }
    session_.number = numberAt(rows, 1).value_or(0);
    connection_.LearnServerConnectionId(session_.number);
    maxAllowedPacket_ = numberAt(rows, 2).value_or(0);
    session_.server = valueAt(rows, 6).value_or("");
    charactersLatin1_ = valueAt(rows, 3) == "latin1" && valueAt(rows, 4) == "latin1" &&
                        valueAt(rows, 5) == "latin1";
    bool taken = numberAt(rows, 0) == 1U;
    bool askedPastDeadline = false;
    while (!taken) {
        const LockHolder holder = lookAtHolder(connection_, kNamedLock, settings_, deadline);
        if (holderSeen_) {
            holderSeen_(holder);
        }
        // A holder just ended, or gone by itself, may have used up the wait:
        // the lock is asked for once more without waiting, or a short
        // lock-wait-timeout would end every vanished installer and never
        // take the lock it freed.
        const bool pastDeadline = connection_.Now() >= deadline;
        const bool freed = !holder.connection;
        // A vanished installer that this account may not end keeps the lock
        // for hours: waiting on is of no use to anyone.
        if ((pastDeadline && (!freed || askedPastDeadline)) || holder.mayNotEnd) {
            raiseBusy(holder);
        }
        askedPastDeadline = pastDeadline;
        const int wait = pastDeadline ? 0 : nextWait(connection_.Now(), deadline);
        taken =
            numberAt(queryRow(connection_, takeNamedLockQuery(wait), settings_.answerLimit(wait)),
                     0) == 1U;
    }
    session_.namedLock = named;
    session_.granted = true;
    return cluster;
}

void InstallLock::raiseBusy(const LockHolder& holder) const {
    const std::string& database = connection_.Settings().Database;
    if (holder.mayNotEnd) {
        throw EMyError(errors::kClientUsage, text::say(text::Id::LockHolderGone, {database}),
                       holderAdvice(holder, settings_));
    }
    throw EMyError(errors::kClientUsage,
                   text::say(text::Id::InstallationRunning,
                             {database, text::saySeconds(settings_.LockWaitTimeout)}),
                   holderAdvice(holder, settings_));
}

void InstallLock::release() noexcept {
    if (!held_) {
        return;
    }
    held_ = false;
    // A session lost and reopened holds nothing; its old lock row stays until
    // that session is seen gone, as any other run's would.
    if (!onLockSession()) {
        return;
    }
    const auto lost = [this] { return !onLockSession(); };
    if (rowLock_ && !releaseLockRow(connection_, session_, settings_) && !lost()) {
        // Refused, as under a backup's lock that outlasts the wait: the
        // session's end frees the named lock, and makes the row stale, so
        // installers on this node take it over at once (the other nodes,
        // which cannot see this node's sessions, after its lease).
        connection_.SetConnected(false);
        return;
    }
    if (!lost() && session_.namedLock &&
        executeQuietly(connection_, releaseNamedLockStatement(), settings_.answerLimit()) != 0 &&
        !lost()) {
        // Refused: the session's end frees its named lock, so a window left
        // waiting on the message holds no other installer off.
        connection_.SetConnected(false);
        return;
    }
    if (lost()) {
        // Lost on the way, the session may still hold both parts: a silent
        // path goes unnoticed by the server for hours. It is this run's, on
        // the server the lock's answer named, so it is ended as any session
        // lost under the lock, and its row freed once it has gone.
        try {
            endLostSession(connection_, session_, settings_);
        } catch (...) {
            // Not reported, as every error of the release.
        }
    }
}

} // namespace qx::install
