#include "InstallLock.h"

#include "Catalogue.h"
#include "SessionCalls.h"
#include "SessionLimits.h"
#include "UnfinishedMarker.h"

#include <algorithm>
#include <chrono>

namespace qx::install {
namespace {

using Clock = std::chrono::steady_clock;

// Named locks are limited to 64 characters; a database name may be as long.
constexpr std::string_view kLockName = "CONCAT('qxinstall:', LEFT(DATABASE(), 54))";

// A Galera node of some versions refuses GET_LOCK ("not supported yet").
constexpr int kNotSupportedYet = 1235;
constexpr int kUnknownSystemVariable = 1193;
constexpr int kDuplicateKey = 1062;
constexpr int kDeadlock = 1213; // also a lost certification on a cluster

// Read beside the lock's answer, as columns 1 to 5 after it: the session's
// id, the longest statement it takes, and its character sets.
constexpr std::string_view kSessionFacts =
    ", CONNECTION_ID(), @@max_allowed_packet, @@character_set_client, "
    "@@character_set_connection, @@character_set_results";

// How often a waiting installer looks at the lock's holder.
constexpr int kHolderLookSeconds = 2;

// A run that died on another node cannot be seen from here; its lock row
// expires after a lease far longer than an install takes.
constexpr int kRowLockLeaseSeconds = 900;

// InnoDB, as the script's tables and the marker: the engine a Galera cluster
// replicates, and the one its certification makes exclusive.
std::string createLockTable() {
    return "CREATE TABLE IF NOT EXISTS qx_install_lock ("
           "name varchar(64) NOT NULL PRIMARY KEY, node varchar(255) NOT NULL, "
           "connection_id bigint unsigned NOT NULL, account varchar(255) NOT NULL, "
           "taken datetime NOT NULL) ENGINE=" +
           std::string(kBookkeepingEngine) +
           " COMMENT='qxinstall: one installer at a time per database'";
}

constexpr std::string_view kInsertLockRow =
    "INSERT INTO qx_install_lock (name, node, connection_id, account, taken) "
    "VALUES (DATABASE(), CONCAT(@@hostname, ':', @@port), CONNECTION_ID(), CURRENT_USER(), "
    "NOW())";

// Removes the database's lock row only when it is stale: its session is gone
// from this node (visible to the same account), or its lease ran out.
std::string deleteStaleLockRow() {
    return "DELETE l FROM qx_install_lock l WHERE l.name = DATABASE() AND ("
           "TIMESTAMPDIFF(SECOND, l.taken, NOW()) > " +
           std::to_string(kRowLockLeaseSeconds) +
           " OR (l.node = CONCAT(@@hostname, ':', @@port) AND l.account = CURRENT_USER() "
           "AND NOT EXISTS (SELECT 1 FROM information_schema.processlist p "
           "WHERE p.id = l.connection_id)))";
}

// The lock table, narrowed to the row of one session of this node.
std::string rowOf(const std::string& session) {
    return "qx_install_lock WHERE name = DATABASE() AND connection_id = " + session +
           " AND node = CONCAT(@@hostname, ':', @@port)";
}

std::string getLock(int seconds) {
    return "SELECT GET_LOCK(" + std::string(kLockName) + ", " + std::to_string(seconds) + ")";
}

// Whole seconds left until deadline, at least 1 and at most kHolderLookSeconds.
int nextWait(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, kHolderLookSeconds));
}

} // namespace

InstallLock::InstallLock(TMyConnection& connection, const InstallSettings& settings,
                         bool endOpenTransaction)
    : connection_(connection), settings_(settings) {
    held_ = true;
    try {
        if (takeNamedLock(endOpenTransaction)) {
            takeRowLock();
        }
    } catch (...) {
        // A named lock kept by the session would hold off every other
        // installer for as long as the window waits.
        release();
        throw;
    }
}

bool InstallLock::takeNamedLock(bool endOpenTransaction) {
    const auto deadline = Clock::now() + std::chrono::seconds(settings_.LockWaitTimeout);
    // Setting autocommit on also commits the transaction a read opened.
    const std::string prefix = endOpenTransaction ? "SET SESSION autocommit = 1;" : "";
    const int firstWait = nextWait(deadline);
    const std::string lock = prefix + getLock(firstWait) + std::string(kSessionFacts);
    const int answerSeconds = settings_.answerLimit(firstWait);
    ResultSet rows;
    bool cluster = false;
    bool named = true;
    try {
        // A Galera node grants named locks but keeps them to itself.
        rows = queryRow(connection_, lock + ", @@wsrep_on", answerSeconds);
        cluster = numberAt(rows, 6) == 1U;
    } catch (const EMyError& error) {
        if (error.ErrorCode() == kUnknownSystemVariable) {
            rows = queryRow(connection_, lock,
                            answerSeconds); // a server built without cluster support
        } else if (error.ErrorCode() == kNotSupportedYet) {
            // A cluster node that refuses named locks altogether.
            rows = queryRow(connection_, prefix + "SELECT 1" + std::string(kSessionFacts),
                            settings_.answerLimit());
            cluster = true;
            named = false;
        } else {
            throw;
        }
    }
    connectionId_ = numberAt(rows, 1).value_or(0);
    maxAllowedPacket_ = numberAt(rows, 2).value_or(0);
    charactersLatin1_ = valueAt(rows, 3) == "latin1" && valueAt(rows, 4) == "latin1" &&
                        valueAt(rows, 5) == "latin1";
    bool taken = numberAt(rows, 0) == 1U;
    while (!taken) {
        const LockHolder holder = lookAtHolder(connection_, kLockName, settings_, deadline);
        // A vanished installer that this account may not end keeps the lock
        // for hours: waiting on is of no use to anyone.
        if (Clock::now() >= deadline || holder.mayNotEnd) {
            raiseBusy(holder);
        }
        const int wait = nextWait(deadline);
        taken =
            numberAt(queryRow(connection_, getLock(wait), settings_.answerLimit(wait)), 0) == 1U;
    }
    namedLock_ = named;
    return cluster;
}

void InstallLock::takeRowLock() {
    execute(connection_, createLockTable(), settings_.lockedAnswerLimit());
    const auto deadline = Clock::now() + std::chrono::seconds(settings_.LockWaitTimeout);
    while (true) {
        try {
            execute(connection_, kInsertLockRow, settings_.lockedAnswerLimit());
            rowLock_ = true;
            return;
        } catch (const EMyError& error) {
            // Another node's row: seen (1062), or met in certification (1213).
            if (error.ErrorCode() != kDuplicateKey && error.ErrorCode() != kDeadlock) {
                throw;
            }
        }
        if (Clock::now() >= deadline) {
            raiseBusy({});
        }
        execute(connection_, deleteStaleLockRow(), settings_.lockedAnswerLimit());
        execute(connection_, "DO SLEEP(0.2)", settings_.answerLimit());
    }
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

InstallLock::LostSession InstallLock::lostSessionHere(TMyConnection& reopened,
                                                      std::uint64_t lostSession,
                                                      int answerSeconds) {
    const std::string id = std::to_string(lostSession);
    const std::string present =
        "(SELECT COUNT(*) FROM information_schema.processlist WHERE id = " + id + ")";
    ResultSet rows;
    try {
        // A reopened session has not lifted the limits that cut answers yet.
        rows = queryRow(reopened,
                        answersUncut() + "SELECT COALESCE(IS_USED_LOCK(" + std::string(kLockName) +
                            ") = " + id + ", 0), " + present,
                        answerSeconds);
    } catch (const EMyError& error) {
        if (error.ErrorCode() != kNotSupportedYet) {
            return LostSession::Unknown;
        }
        // A cluster node without named locks: its lock row names the node.
        try {
            rows = queryRow(reopened, "SELECT COUNT(*) > 0, " + present + " FROM " + rowOf(id),
                            answerSeconds);
        } catch (const EMyError&) {
            return LostSession::Unknown;
        }
    }
    if (numberAt(rows, 0) == 1U) {
        return LostSession::Installing;
    }
    return numberAt(rows, 1) == 0U ? LostSession::Gone : LostSession::Unknown;
}

void InstallLock::releaseRowOfEnded(TMyConnection& reopened, std::uint64_t endedSession,
                                    int answerSeconds) noexcept {
    executeQuietly(reopened, "DELETE FROM " + rowOf(std::to_string(endedSession)), answerSeconds);
}

void InstallLock::release() noexcept {
    if (!held_) {
        return;
    }
    held_ = false;
    // A session lost and reopened holds nothing; its old lock row stays until
    // that session is seen gone, as any other run's would.
    if (connection_.ServerConnectionId() != connectionId_) {
        return;
    }
    if (rowLock_) {
        executeQuietly(connection_, "DELETE FROM " + rowOf(std::to_string(connectionId_)),
                       settings_.lockedAnswerLimit());
    }
    if (namedLock_) {
        executeQuietly(connection_, "DO RELEASE_LOCK(" + std::string(kLockName) + ")",
                       settings_.answerLimit());
    }
}

} // namespace qx::install
