#include "InstallLock.h"

#include "SessionCalls.h"

#include <chrono>

namespace qx::install {
namespace {

// Named locks are limited to 64 characters; a database name may be as long.
constexpr std::string_view kLockName = "CONCAT('qxinstall:', LEFT(DATABASE(), 54))";

// A Galera node of some versions refuses GET_LOCK ("not supported yet").
constexpr int kNotSupportedYet = 1235;
constexpr int kUnknownSystemVariable = 1193;
constexpr int kDuplicateKey = 1062;
constexpr int kDeadlock = 1213; // also a lost certification on a cluster

// A run that died on another node cannot be seen from here; its lock row
// expires after a lease far longer than an install takes.
constexpr int kRowLockLeaseSeconds = 900;

constexpr std::string_view kCreateLockTable =
    "CREATE TABLE IF NOT EXISTS qx_install_lock ("
    "name varchar(64) NOT NULL PRIMARY KEY, node varchar(255) NOT NULL, "
    "connection_id bigint unsigned NOT NULL, account varchar(255) NOT NULL, "
    "taken datetime NOT NULL) ENGINE=InnoDB "
    "COMMENT='qxinstall: one installer at a time per database'";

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

std::string secondsText(int seconds) {
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

} // namespace

InstallLock::InstallLock(TMyConnection& connection, const std::string& database, int waitSeconds)
    : connection_(connection), database_(database) {
    held_ = true;
    try {
        if (takeNamedLock(waitSeconds)) {
            takeRowLock(waitSeconds);
        }
    } catch (...) {
        // A named lock kept by the session would hold off every other
        // installer for as long as the window waits.
        release();
        throw;
    }
}

bool InstallLock::takeNamedLock(int waitSeconds) {
    const std::string lock = "SELECT GET_LOCK(" + std::string(kLockName) + ", " +
                             std::to_string(waitSeconds) +
                             "), CONNECTION_ID(), @@max_allowed_packet";
    ResultSet rows;
    bool cluster = false;
    bool named = true;
    try {
        // A Galera node grants named locks but keeps them to itself.
        rows = query(connection_, lock + ", @@wsrep_on");
        cluster = numberAt(rows, 3) == 1U;
    } catch (const EMyError& error) {
        if (error.ErrorCode() == kUnknownSystemVariable) {
            rows = query(connection_, lock); // a server built without cluster support
        } else if (error.ErrorCode() == kNotSupportedYet) {
            // A cluster node that refuses named locks altogether.
            rows = query(connection_, "SELECT 1, CONNECTION_ID(), @@max_allowed_packet");
            cluster = true;
            named = false;
        } else {
            throw;
        }
    }
    connectionId_ = numberAt(rows, 1).value_or(0);
    maxAllowedPacket_ = numberAt(rows, 2).value_or(0);
    if (numberAt(rows, 0) != 1U) {
        raiseBusy(waitSeconds);
    }
    namedLock_ = named;
    return cluster;
}

void InstallLock::takeRowLock(int waitSeconds) {
    execute(connection_, kCreateLockTable);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    while (true) {
        try {
            execute(connection_, kInsertLockRow);
            rowLock_ = true;
            return;
        } catch (const EMyError& error) {
            // Another node's row: seen (1062), or met in certification (1213).
            if (error.ErrorCode() != kDuplicateKey && error.ErrorCode() != kDeadlock) {
                throw;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            raiseBusy(waitSeconds);
        }
        execute(connection_, deleteStaleLockRow());
        // The server waits, so the client needs no clock of its own to sleep on.
        execute(connection_, "DO SLEEP(0.2)");
    }
}

void InstallLock::raiseBusy(int waitSeconds) const {
    throw EMyError(errors::kClientUsage,
                   "Another installation into database '" + database_ +
                       "' is running and did not end within " + secondsText(waitSeconds) +
                       ". Try again when it has ended; lock-wait-timeout in the [qxinstall] "
                       "group of the settings file sets how long to wait");
}

void InstallLock::release() noexcept {
    if (!held_) {
        return;
    }
    held_ = false;
    if (rowLock_) {
        executeQuietly(connection_,
                       "DELETE FROM qx_install_lock WHERE name = DATABASE() AND connection_id = " +
                           std::to_string(connectionId_) +
                           " AND node = CONCAT(@@hostname, ':', @@port)");
    }
    if (namedLock_) {
        executeQuietly(connection_, "DO RELEASE_LOCK(" + std::string(kLockName) + ")");
    }
}

} // namespace qx::install
