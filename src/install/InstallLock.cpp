#include "InstallLock.h"

#include "SessionCalls.h"

#include <chrono>

namespace qx::install {
namespace {

// Named locks are limited to 64 characters; a database name may be as long.
constexpr std::string_view kLockName = "CONCAT('qxinstall:', LEFT(DATABASE(), 54))";

// The error a Galera node gives for GET_LOCK ("not supported yet").
constexpr int kNotSupportedYet = 1235;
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
    if (!takeNamedLock(waitSeconds)) {
        takeRowLock(waitSeconds);
    }
    held_ = true;
}

bool InstallLock::takeNamedLock(int waitSeconds) {
    ResultSet rows;
    try {
        rows = query(connection_, "SELECT GET_LOCK(" + std::string(kLockName) + ", " +
                                      std::to_string(waitSeconds) +
                                      "), CONNECTION_ID(), @@max_allowed_packet");
    } catch (const EMyError& error) {
        if (error.ErrorCode() == kNotSupportedYet) {
            return false;
        }
        throw;
    }
    connectionId_ = numberAt(rows, 1).value_or(0);
    maxAllowedPacket_ = numberAt(rows, 2).value_or(0);
    if (numberAt(rows, 0) != 1U) {
        raiseBusy(waitSeconds);
    }
    return true;
}

void InstallLock::takeRowLock(int waitSeconds) {
    rowLock_ = true;
    execute(connection_, kCreateLockTable);
    const ResultSet facts = query(connection_, "SELECT CONNECTION_ID(), @@max_allowed_packet");
    connectionId_ = numberAt(facts, 0).value_or(0);
    maxAllowedPacket_ = numberAt(facts, 1).value_or(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    while (true) {
        try {
            execute(connection_, kInsertLockRow);
            return;
        } catch (const EMyError& error) {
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
    } else {
        executeQuietly(connection_, "DO RELEASE_LOCK(" + std::string(kLockName) + ")");
    }
}

} // namespace qx::install
