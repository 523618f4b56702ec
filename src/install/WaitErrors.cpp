#include "WaitErrors.h"

#include "SessionCalls.h"

namespace qx::install {
namespace {

constexpr int kInnodbLockWaitTimeout = errors::kLockWaitTimeout; // both limits answer 1205
constexpr int kMariadbStatementTimeout = 1969;                   // max_statement_time
constexpr int kMysqlStatementTimeout = 3024;                     // max_execution_time

} // namespace

bool isEndedWait(const EMyError& error) {
    const int code = error.ErrorCode();
    return code == kInnodbLockWaitTimeout || code == kMariadbStatementTimeout ||
           code == kMysqlStatementTimeout;
}

EMyError explainEndedWait(const EMyError& error, std::string_view what, const std::string& database,
                          int lockWaitSeconds, std::string_view outcome) {
    const std::string seconds = std::to_string(lockWaitSeconds);
    if (error.ErrorCode() == kInnodbLockWaitTimeout) {
        return withAdvice(
            error, "Another session holds a lock on " + std::string(what) + " in database '" +
                       database +
                       "': LOCK TABLES, a long transaction, or a backup (FLUSH TABLES "
                       "WITH READ LOCK, BACKUP STAGE), which is the usual cause. " +
                       std::string(outcome) +
                       ". Let that session or the backup finish, or end it, then try again; "
                       "the installer waited " +
                       seconds +
                       " seconds (lock-wait-timeout in the [qxinstall] group of the settings "
                       "file)");
    }
    if (error.ErrorCode() == kMariadbStatementTimeout ||
        error.ErrorCode() == kMysqlStatementTimeout) {
        return withAdvice(
            error, "The server's own statement time limit (max_statement_time or "
                   "max_execution_time) ended the wait for " +
                       std::string(what) + " before the installer's limit of " + seconds +
                       " seconds (lock-wait-timeout). " + std::string(outcome) +
                       ". Another session probably holds a lock on it; let it finish, or raise "
                       "the server's limit for this account above lock-wait-timeout, then try "
                       "again");
    }
    return error;
}

} // namespace qx::install
