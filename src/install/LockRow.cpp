#include "LockRow.h"

#include "Catalogue.h"
#include "ServerClockReckoning.h"
#include "ServerFeatures.h"
#include "SessionCalls.h"
#include "UnfinishedMarker.h"

namespace qx::install {
namespace {

constexpr int kDuplicateKey = 1062;
constexpr int kDeadlock = 1213; // also a lost certification on a cluster

// A run that died on another node cannot be seen from here; its row expires
// after a lease longer than any install under these settings can take: the
// base, and every statement of the install that may wait for a lock (the
// script's, the marker's, the row's own) waiting its whole lock-wait-timeout.
// The lease is measured by each node on its own clock, from when it first saw
// the row (qx_install_lock_seen), so clocks that differ between nodes (time
// zones, drift) change nothing; NOW() written on one node is never compared
// with another's. A step of the node's clock while a run waits is not time
// that passed: that run's reckoning caps the clock and moves the sighting on
// (ServerClockReckoning.h).
constexpr int kLeaseBaseSeconds = 900;
constexpr int kStatementsThatWait = 48;

int leaseSeconds(const InstallSettings& settings) {
    return kLeaseBaseSeconds + kStatementsThatWait * settings.LockWaitTimeout;
}

// InnoDB, as the script's tables and the marker: the engine a Galera cluster
// replicates, and the one its certification makes exclusive. The sightings:
// for each node (by its identity), the row it saw and when, on its clock.
std::string createTables() {
    const std::string engine = " ENGINE=" + std::string(kBookkeepingEngine);
    return "CREATE TABLE IF NOT EXISTS qx_install_lock ("
           "name varchar(64) NOT NULL PRIMARY KEY, node varchar(255) NOT NULL, "
           "connection_id bigint unsigned NOT NULL, account varchar(255) NOT NULL, "
           "taken datetime NOT NULL)" +
           engine +
           " COMMENT='qxinstall: one installer at a time per database';"
           "CREATE TABLE IF NOT EXISTS qx_install_lock_seen ("
           "name varchar(64) NOT NULL, observer varchar(255) NOT NULL, "
           "holder varchar(300) NOT NULL, first_seen bigint NOT NULL, "
           "PRIMARY KEY (name, observer))" +
           engine + " COMMENT='qxinstall: since when each node has seen the lock row'";
}

// The row as a sighting names it: its node and session.
constexpr std::string_view kHolder = "CONCAT(l.node, ' ', l.connection_id)";

// Notes that this node sees the database's row now, unless it saw the same
// row before: the first sighting stays, moved on by a forward step of the
// clock seen since (never past now), unless the clock was set back past it
// (the lease then runs from now, not for as long as the step).
std::string recordSighting(std::string_view identity, std::int64_t steppedForward) {
    return "INSERT INTO qx_install_lock_seen (name, observer, holder, first_seen) SELECT l.name, " +
           std::string(identity) + ", " + std::string(kHolder) +
           ", UNIX_TIMESTAMP() FROM qx_install_lock l WHERE l.name = DATABASE() "
           "ON DUPLICATE KEY UPDATE first_seen = IF(holder = VALUES(holder) AND first_seen <= "
           "VALUES(first_seen), LEAST(first_seen + " +
           std::to_string(steppedForward) +
           ", VALUES(first_seen)), VALUES(first_seen)), holder = VALUES(holder)";
}

std::string insertRow(std::string_view identity) {
    return "INSERT INTO qx_install_lock (name, node, connection_id, account, taken) "
           "VALUES (DATABASE(), " +
           std::string(identity) + ", CONNECTION_ID(), CURRENT_USER(), NOW())";
}

// Removes the database's row only when it is stale: its lease ran out as this
// node's clock measures it from this node's first sighting of it, or it
// is a row of this node whose session cannot hold it. A session holds its row
// only while it holds this node's named lock (it takes the named lock first
// and frees it last), so once this session holds that lock, every row of this
// node is stale. Without named locks, a row of this node is stale when its
// session is gone (visible to the same account), or when its number is this
// session's own: a node that restarted numbers its sessions from the start
// again, so the row of a session the restart ended may name a live one
// (where the identity tells restarts apart, that row is of another node).
// A row written with host name and port alone (by an earlier version) is
// never taken for this node's: a clone has the same.
// A row whose node carries a Galera member id that is no member of the
// cluster now is stale too: its node has left the cluster or started again,
// and its session went with it. Only where the account may read the members.
constexpr std::string_view kOfNodeGone =
    " OR (l.node LIKE '%/%/%' AND SUBSTRING_INDEX(l.node, '/', -1) <> '' AND "
    "SUBSTRING_INDEX(l.node, '/', -1) NOT IN (SELECT node_uuid FROM "
    "mysql.wsrep_cluster_members))";

// clockCeiling: the latest time of this node's clock the run vouches for.
std::string deleteStaleRow(const LockSession& session, const InstallSettings& settings,
                           bool membersReadable, std::int64_t clockCeiling) {
    const std::string rowOfThisNode = "l.node = " + std::string(session.identity);
    const std::string ofThisNode =
        session.namedLock ? rowOfThisNode
                          : "(" + rowOfThisNode +
                                " AND l.account = CURRENT_USER() AND (l.connection_id = "
                                "CONNECTION_ID() OR NOT EXISTS (SELECT 1 FROM "
                                "information_schema.processlist p WHERE p.id = l.connection_id)))";
    return "DELETE l FROM qx_install_lock l WHERE l.name = DATABASE() AND (EXISTS (SELECT 1 FROM "
           "qx_install_lock_seen s WHERE s.name = l.name AND s.observer = " +
           std::string(session.identity) + " AND s.holder = " + std::string(kHolder) +
           " AND LEAST(UNIX_TIMESTAMP(), " + std::to_string(clockCeiling) + ") - s.first_seen > " +
           std::to_string(leaseSeconds(settings)) + ") OR " + ofThisNode +
           (membersReadable ? std::string(kOfNodeGone) : "") + ")";
}

// The table, narrowed to the row of one session of this node.
std::string rowOf(const LockSession& session) {
    return "qx_install_lock WHERE name = DATABASE() AND connection_id = " +
           std::to_string(session.number) + " AND node = " + std::string(session.identity);
}

// Reads this node's clock into the run's reckoning; returns how far it was
// stepped forward since the last reading.
std::int64_t readClock(TMyConnection& connection, const InstallSettings& settings,
                       ServerClockReckoning& clock) {
    // Taken before the statement leaves: the server reads its clock later,
    // so a reading is never judged against more time than passed.
    const auto sent = connection.Now();
    const ResultSet rows = queryRow(connection, "SELECT UNIX_TIMESTAMP()", settings.answerLimit());
    // No server answers anything but a number; anything else reads as 0,
    // which can only make a lease last longer, never end it early.
    const auto seconds = static_cast<std::int64_t>(numberAt(rows, 0).value_or(0));
    return clock.read(seconds, sent);
}

} // namespace

bool takeLockRow(TMyConnection& connection, const InstallSettings& settings,
                 std::chrono::steady_clock::time_point deadline, const LockSession& session) {
    execute(connection, createTables(), settings.lockedAnswerLimit());
    bool clearedPastDeadline = false;
    bool membersReadable = true;
    ServerClockReckoning clock;
    // Without a reading no lease is over: the ceiling is then 0.
    const auto ceiling = [&] { return clock.ceiling(connection.Now()).value_or(0); };
    while (true) {
        try {
            execute(connection, insertRow(session.identity), settings.lockedAnswerLimit());
            return true;
        } catch (const EMyError& error) {
            // Another node's row: seen (1062), or met in certification (1213).
            if (error.ErrorCode() != kDuplicateKey && error.ErrorCode() != kDeadlock) {
                throw;
            }
        }
        // The row of a holder ended just now, while the named lock was
        // taken, is stale only from then: it is cleared and the insert tried
        // once more even when the wait has run out.
        const bool pastDeadline = connection.Now() >= deadline;
        if (pastDeadline && clearedPastDeadline) {
            return false;
        }
        clearedPastDeadline = pastDeadline;
        const std::int64_t steppedForward = readClock(connection, settings, clock);
        try {
            execute(connection, recordSighting(session.identity, steppedForward),
                    settings.lockedAnswerLimit());
        } catch (const EMyError& error) {
            // Not seen this time (a certification lost to another node's
            // sighting, a right the account lacks): the lease runs from a
            // later sighting.
            if (!connection.Connected() || errors::meansLostConnection(error.ErrorCode())) {
                throw;
            }
        }
        try {
            execute(connection, deleteStaleRow(session, settings, membersReadable, ceiling()),
                    settings.lockedAnswerLimit());
        } catch (const EMyError& error) {
            // No such table before Galera 4, or no right to read it.
            const int code = error.ErrorCode();
            if (!membersReadable || !connection.Connected() ||
                (code != errors::kNoSuchTable && code != errors::kTableAccessDenied &&
                 code != errors::kDatabaseAccessDenied)) {
                throw;
            }
            membersReadable = false;
            execute(connection, deleteStaleRow(session, settings, membersReadable, ceiling()),
                    settings.lockedAnswerLimit());
        }
        if (!pastDeadline) {
            execute(connection, "DO SLEEP(0.2)", settings.answerLimit());
        }
    }
}

bool releaseLockRow(TMyConnection& connection, const LockSession& session,
                    const InstallSettings& settings) noexcept {
    try {
        const std::string bound =
            lockWaitBound(settings.LockWaitTimeout, connection.ServerVersion());
        // No table: a server that is no cluster node, where no row was taken.
        const int code = executeQuietly(connection, bound + "DELETE FROM " + rowOf(session),
                                        settings.lockedAnswerLimit());
        return code == 0 || code == errors::kNoSuchTable;
    } catch (...) {
        return false; // no room for the statement's text
    }
}

std::string lockRowAdvice(TMyConnection& connection, const LockSession& session,
                          const InstallSettings& settings) noexcept {
    try {
        const ResultSet rows =
            query(connection,
                  "SELECT l.node, l.connection_id, l.account, UNIX_TIMESTAMP() - s.first_seen "
                  "FROM qx_install_lock l LEFT JOIN qx_install_lock_seen s ON s.name = l.name "
                  "AND s.observer = " +
                      std::string(session.identity) + " AND s.holder = " + std::string(kHolder) +
                      " WHERE l.name = DATABASE()",
                  settings.answerLimit());
        const auto node = valueAt(rows, 0);
        const auto number = numberAt(rows, 1);
        if (!node || !number) {
            return {};
        }
        return text::say(
            text::Id::LockRowHeld,
            {std::to_string(*number), valueAt(rows, 2).value_or("?"), std::string(nodeName(*node)),
             text::saySeconds(numberAt(rows, 3).value_or(0)),
             text::saySeconds(leaseSeconds(settings)), connection.Settings().Database});
    } catch (...) {
        return {}; // the busy message stands without it
    }
}

std::string lockRowHeldQuery(const LockSession& session, std::string_view alongside) {
    return "SELECT COUNT(*) > 0, " + std::string(alongside) + " FROM " + rowOf(session);
}

} // namespace qx::install
